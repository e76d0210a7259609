// A room listing as the relay answers it, and the ids the relay calls check before an address
// is built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "remote/relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = tv::fuzz::as_text(data, size);
  if (auto list = tv::remote::read_relay_list(text)) {
    for (const auto& member : list->members) (void)tv::remote::is_member_id(member.member);
  }
  (void)tv::remote::is_room_id(text);
  (void)tv::remote::is_member_id(text);
  return 0;
}
