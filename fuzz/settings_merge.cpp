// Claude Code's settings.json as the application reads it, and the merges of its hooks and
// status line into it and out of it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_support.h"
#include "gate/hooks.h"
#include "gate/settings_files.h"

namespace {

using tv::gate::json;

const char* const kUrl = "http://127.0.0.1:47821/brisquarn/claude/t0ken";

// Builds the hooks section from the same settings with and without an identity, then takes the own
// entries out again. The results are dropped: the target looks for crashes, not for wrong merges.
void merge(const json& settings) {
  tv::gate::HookIdentity identity{"/opt/Tollvane/tollvane"};
  json by_url = tv::gate::build_hooks_section(settings, kUrl, std::nullopt);
  json by_command = tv::gate::build_hooks_section(settings, kUrl, identity);
  (void)tv::gate::json_equal(by_url, by_command);
  (void)tv::gate::count_own_entries(by_command);
  json with_line = by_command;
  (void)tv::gate::merge_statusline(with_line, tv::gate::statusline_command(identity.exe));
  (void)tv::gate::is_own_statusline(with_line);
  // The input may be any JSON, so the entry can be absent or of another type; only an object is
  // passed on.
  auto hooks = with_line.find("hooks");
  if (hooks != with_line.end() && hooks->is_object()) tv::gate::drop_own_entries(*hooks);
  (void)tv::gate::json_equal(with_line, settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = tv::fuzz::scratch_dir() / "settings.json";
  // Replaces the previous input's file, so each run depends on its own bytes alone.
  tv::fuzz::write_input(file, tv::fuzz::as_text(data, size));
  auto settings = tv::gate::read_settings_json(file);
  // Text the reader refuses is an ordinary outcome and ends the run here.
  if (!settings) return 0;
  (void)tv::gate::count_own_entries(*settings);
  (void)tv::gate::is_own_statusline(*settings);
  merge(*settings);
  return 0;
}
