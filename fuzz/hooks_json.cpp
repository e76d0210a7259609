// Codex's hooks.json as the application reads it: the status, and the install and the removal
// of its own entries, which rewrite the file with a backup.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_support.h"
#include "gate/codex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path exe = "/opt/Tollvane/tollvane";
  auto home = tv::fuzz::scratch_dir() / "codex";
  std::filesystem::remove_all(home);
  tv::fuzz::write_input(tv::gate::hooks_json_path(home), tv::fuzz::as_text(data, size));
  (void)tv::gate::codex_status_json(tv::gate::codex_hook_state(home, exe));
  (void)tv::gate::install_codex_hooks(home, exe);
  (void)tv::gate::codex_hook_state(home, exe);
  (void)tv::gate::remove_codex_hooks(home);
  return 0;
}
