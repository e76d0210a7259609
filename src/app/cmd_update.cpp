// The updater's commands: status, a check, the install of the held package, automatic checks.
#include "app/commands.h"
#include "app/updater.h"
#include "appctx/app.h"
#include "core/log.h"

namespace tv::app {
namespace {

Answer snapshot_answer(App& app, const UpdaterSettings& settings) {
  return answer_json(update_status_json(update_status_snapshot(app, app_updates(app), settings)));
}

}  // namespace

Answer cmd_update_status(App& app, const CommandCall&) { return snapshot_answer(app, product_updater_settings()); }

Answer cmd_update_check(App& app, const CommandCall&) {
  return answer_json(update_status_json(check_for_update(app, app_updates(app), product_updater_settings())));
}

Answer cmd_update_install(App& app, const CommandCall&) {
  Status installed = install_update(app, app_updates(app), product_updater_settings());
  return installed ? answer_null() : answer_error(installed.error());
}

Answer cmd_update_auto(App& app, const CommandCall& call) {
  auto on = arg_bool(call, "on");
  if (!on) return answer_error(on.error());
  {
    // The block limits the lock: the flag is changed and saved under one hold, and the lock is
    // released before the check and the snapshot below.
    auto config = app.core.config.lock();
    config->autoUpdate = *on;
    // A failed save is only logged; the new value stays in memory and the command still answers a
    // status.
    log_if_failed("config.json", save_config(app.core.dataDir, *config));
  }
  if (*on) {
    // The check runs apart from this answer, so the status below may predate its result. The task
    // refers to `app`, which must outlive it.
    spawn_blocking(app, [&app] { (void)check_for_update(app, app_updates(app), product_updater_settings()); });
  }
  return snapshot_answer(app, product_updater_settings());
}

}  // namespace tv::app
