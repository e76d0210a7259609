// The Codex connection commands: its status, connecting and disconnecting.
#include <filesystem>
#include <optional>

#include "app/commands.h"
#include "appctx/app.h"
#include "core/config.h"
#include "core/core.h"
#include "core/log.h"
#include "core/sign.h"
#include "gate/codex.h"
#include "gate/hook_status.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoHome = "홈 폴더를 찾을 수 없어요";

Answer status_answer(const gate::CodexStatus& status) { return answer_json(gate::codex_status_json(status)); }

// An unknown executable path is no error here: the status and the disconnection can do without it,
// while connecting insists on it.
std::optional<fs::path> known_exe() {
  auto exe = app_exe_path();
  if (!exe) return std::nullopt;
  return *exe;
}

void set_codex_wanted(Core& core, bool wanted) {
  // The lock is held until the file is written, so two changes cannot be saved in the wrong order.
  // A failed save is only logged, and the value in memory stays changed.
  auto config = core.config.lock();
  config->codexWanted = wanted;
  log_if_failed("config.json", save_config(core.dataDir, *config));
}

// Every answer shows whether Codex must be asked to trust the entries again.
Answer reviewed_answer(const Core& core, const fs::path& home, const std::optional<fs::path>& exe) {
  // The hook state is read afresh here, so after connecting or disconnecting the answer shows the
  // files as they are now.
  return status_answer(gate::review_codex_trust(core.dataDir, home, gate::codex_hook_state(home, exe)));
}

}  // namespace

Answer cmd_codex_status(App& app, const CommandCall&) {
  auto home = gate::codex_home();
  // A missing Codex home is an ordinary status here, but an error for connecting and
  // disconnecting.
  if (!home) return status_answer(gate::codex_status_without_home());
  return reviewed_answer(app.core, *home, known_exe());
}

Answer cmd_codex_connect(App& app, const CommandCall&) {
  auto exe = app_exe_path();
  if (!exe) return answer_error(exe.error());
  // The hooks are installed with this path, so an unsuitable location is refused before anything
  // is written.
  if (gate::is_vanishing_location(*exe)) return answer_error(std::string(gate::kVanishingExeRefusal));
  auto home = gate::codex_home();
  if (!home) return answer_error(std::string(kNoHome));
  auto installed = gate::install_codex_hooks(*home, *exe);
  if (!installed) return answer_error(installed.error());
  gate::store_backup_path(app.core, *installed);
  // Set only after the installation has worked, so a failed one leaves the stored wish as it was.
  set_codex_wanted(app.core, true);
  return reviewed_answer(app.core, *home, *exe);
}

Answer cmd_codex_disconnect(App& app, const CommandCall&) {
  auto home = gate::codex_home();
  if (!home) return answer_error(std::string(kNoHome));
  auto removed = gate::remove_codex_hooks(*home);
  if (!removed) return answer_error(removed.error());
  // Cleared only once the hooks are gone; if removing them fails, the wish stays set.
  set_codex_wanted(app.core, false);
  return reviewed_answer(app.core, *home, known_exe());
}

}  // namespace tv::app
