/*
 * Wires the host's callbacks to the app held in a shared Started value and runs the shell's loop
 * around it. The callbacks capture that value by reference and test started.app each time they
 * run, so they can be installed before the app exists. The loop's first step builds the app and
 * moves it in, and from then on the same callbacks pass events to it.
 */
#include "app/app_loop.h"

#include <cstdio>

#include "app/dispatch.h"
#include "app/quit.h"
#include "app/tray.h"
#include "app/window.h"

namespace tv::app {

void connect_host(shell::ShellHost& host, shell::Shell& window, Started& started) {
  host.handle_command = [&started](const std::string& name, const std::string& args, shell::Reply reply) {
    // A command that comes before set-up still gets a reply, so its caller is not left waiting.
    if (!started.app) return reply({false, not_found_text(name)});
    // The reply is captured by value because the answer may come after this handler has returned.
    dispatch_text_call(*started.app, name, args, [reply](Answer a) { reply({a.ok, std::move(a.text)}); });
  };
  // Until the setup step has run there is no app: a close or a quit request ends the loop.
  host.on_window_event = [&started, &window](const shell::WindowEvent& e) {
    if (!started.app) {
      if (e.kind == shell::WindowEventKind::CloseRequested) window.quit(0);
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
    window.show();
  };
  host.on_quit_requested = [&started, &window](shell::QuitReason reason) {
    if (!started.app) return window.quit(0);
    on_quit_requested(*started.app, window_shell(*started.app), reason);
  };
}

int run_on_shell(shell::Shell& window, shell::ShellHost& host, const std::filesystem::path& data_dir,
                 Started& started) {
  connect_host(host, window, started);
  int code = window.run([&] {
    AppHandle handle;
    shell::Shell* s = &window;
    // The emitter goes into the app and outlives this step, so it holds a copy of the shell
    // pointer, not a reference to the local.
    handle.emit = [s](const std::string& event, const std::string& payload) { s->emit(event, payload); };
    auto ready = setup_app(s, data_dir, std::move(handle), env_trace());
    if (!ready) {
      std::fprintf(stderr, "setup failed: %s\n", ready.error().c_str());
      s->quit(1);
      return;
    }
    started = std::move(*ready);
  });
  // The loop has returned: every worker ends before the app and the core go.
  stop_started(started);
  return code;
}

}  // namespace tv::app
