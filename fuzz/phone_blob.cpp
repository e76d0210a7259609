// The opened text of a phone's entry in the pairing room: its name, push subscription and
// decisions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "remote/phone_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto blob = tv::remote::parse_phone_blob(tv::fuzz::as_text(data, size));
  if (blob && blob->decisions.size() > tv::remote::kPhoneDecisionsKept) std::abort();
  return 0;
}
