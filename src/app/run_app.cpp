/*
 * Takes the process from its data folder to a running event loop: asset provider, shell,
 * single-instance claim, window, then the loop. Each step needs the one before, and a failure up
 * to the window prints its text to stderr and ends with exit code 1.
 */
#include "app/run_app.h"

#include <cstdio>
#include <memory>

#include "app/app_loop.h"
#include "app/shell_config.h"
#include "app/tray.h"
#include "core/datadir.h"
#include "shell/loader.h"
#include "shell/shell.h"
#include "ui/app_context.h"
#include "ui/assets.h"

namespace tv::app {
namespace {

std::optional<shell::Asset> serve(const ui::AssetProvider& assets, const std::string& path) {
  auto found = ui::serve_asset(assets, path);
  if (!found) return std::nullopt;
  return shell::Asset{std::move(found->bytes), std::move(found->content_type), found->csp.value_or("")};
}

}  // namespace

int run_app() {
  auto data_dir = resolve_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "%s\n", data_dir.error().c_str());
    return 1;
  }
  ui::AssetProvider assets(ui::embedded_assets());
  shell::ShellHost host;
  // The callback holds a reference to assets, which is declared before host and window and so is
  // destroyed after both.
  host.serve_asset = [&assets](const std::string& path) { return serve(assets, path); };
  auto loaded = shell::load_shell(app_shell_config(*data_dir), host);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  std::unique_ptr<shell::Shell> window = std::move(*loaded);
  auto role = window->claim_single_instance(*data_dir);
  if (!role) {
    std::fprintf(stderr, "%s\n", role.error().c_str());
    return 1;
  }
  // Being second is a normal outcome with exit code 0, settled before a window opens.
  if (*role == shell::InstanceRole::Second) return 0;
  if (Status opened = window->open_window(); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  // Goes before the shell: the app's jobs may post to the shell until the runtime has stopped.
  Started started;
  return run_on_shell(*window, host, *data_dir, started);
}

}  // namespace tv::app
