// A snapshot text from another PC of the team, as the round reads and checks it: the strict
// reader, the rewrite of what it read, and the signature check over the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "team/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(tv::fuzz::as_text(data, size));
  (void)tv::team::check_signature(text);
  auto snapshot = tv::team::read_snapshot(text);
  if (!snapshot) return 0;
  // What was read writes a text that reads back to the same records.
  auto written = tv::team::snapshot_json(*snapshot);
  if (!written) std::abort();
  auto again = tv::team::read_snapshot(*written);
  if (!again || !(*again == *snapshot)) std::abort();
  return 0;
}
