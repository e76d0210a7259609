// config.json as the data folder holds it: the reader, and the writer of what it read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/config.h"
#include "core/config_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = tv::parse_config(tv::fuzz::as_text(data, size));
  if (parsed) {
    std::string text = tv::config_to_text(parsed->config);
    (void)tv::parse_config(text);
  }
  return 0;
}
