// Codex's config.toml as the status reads it: the trust records of the hooks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gate/codex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> keys = tv::gate::trusted_hook_keys(tv::fuzz::as_text(data, size));
  for (const tv::gate::CodexHookRow& row : tv::gate::kCodexHookTable) {
    (void)tv::gate::has_trust_record(keys, row.event, 0, 0);
  }
  return 0;
}
