#include "app/run_app.h"

#include <cstdio>
#include <memory>

#include "app/dispatch.h"
#include "app/quit.h"
#include "app/setup.h"
#include "app/tray.h"
#include "app/window.h"
#include "core/datadir.h"
#include "shell/loader.h"
#include "shell/shell.h"
#include "ui/app_context.h"
#include "ui/assets.h"

namespace tv::app {
namespace {

shell::ShellConfig shell_config(const std::filesystem::path& data_dir) {
  shell::ShellConfig c;
  c.app_name = ui::kProductName;
  c.program_name = "tollvane";
  c.title = ui::kWindowTitle;
  c.start_page = ui::kStartPage;
  c.width = ui::kWindowSize.width;
  c.height = ui::kWindowSize.height;
  c.min_width = ui::kWindowMinSize.width;
  c.min_height = ui::kWindowMinSize.height;
  const auto& bg = ui::kWindowBackground;
  c.background_rgba = (std::uint32_t{bg.red} << 24) | (std::uint32_t{bg.green} << 16) |
                      (std::uint32_t{bg.blue} << 8) | bg.alpha;
  c.window_icon = plain_tray_picture();
  c.tray_id = "quarn";
  c.web_data_dir = data_dir / "webview";
  c.web_cache_dir = data_dir / "webview-cache";
  c.icon_dir = data_dir / "icons";
  return c;
}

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
  std::unique_ptr<shell::Shell> window;
  // Declared after the shell so that it goes first: the app's jobs may post to the shell
  // until the runtime has stopped.
  Started started;

  host.serve_asset = [&assets](const std::string& path) { return serve(assets, path); };
  host.handle_command = [&started](const std::string& name, const std::string& args, shell::Reply reply) {
    if (!started.app) return reply({false, not_found_text(name)});
    dispatch_text_call(*started.app, name, args, [reply](Answer a) { reply({a.ok, std::move(a.text)}); });
  };
  // Until the setup step has run there is no app: a close or a quit request ends the loop.
  host.on_window_event = [&started, &window](const shell::WindowEvent& e) {
    if (!started.app) {
      if (e.kind == shell::WindowEventKind::CloseRequested) window->quit(0);
      return;
    }
    on_window_event(*started.app, window_shell(*started.app), e);
  };
  host.on_tray_menu = [&started](const std::string& id) {
    if (started.app) on_tray_menu(*started.app, window_shell(*started.app), id);
  };
  host.on_shortcut = [&started](const std::string&) {
    if (started.app) on_global_shortcut(*started.app);
  };
  host.on_second_instance = [&started, &window] {
    if (started.app) return on_second_instance(*started.app);
    window->show();
  };
  host.on_quit_requested = [&started, &window](shell::QuitReason reason) {
    if (!started.app) return window->quit(0);
    on_quit_requested(*started.app, window_shell(*started.app), reason);
  };

  auto loaded = shell::load_shell(shell_config(*data_dir), host);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  window = std::move(*loaded);
  auto role = window->claim_single_instance(*data_dir);
  if (!role) {
    std::fprintf(stderr, "%s\n", role.error().c_str());
    return 1;
  }
  if (*role == shell::InstanceRole::Second) return 0;
  if (Status opened = window->open_window(); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }

  int code = window->run([&] {
    AppHandle handle;
    shell::Shell* s = window.get();
    handle.emit = [s](const std::string& event, const std::string& payload) { s->emit(event, payload); };
    auto ready = setup_app(s, *data_dir, std::move(handle), env_trace());
    if (!ready) {
      std::fprintf(stderr, "setup failed: %s\n", ready.error().c_str());
      s->quit(1);
      return;
    }
    started = std::move(*ready);
  });
  // The loop has returned: every worker ends before the app, the core and then the shell go.
  stop_started(started);
  return code;
}

}  // namespace tv::app
