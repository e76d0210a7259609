// Loads the window module, serves a tiny page that calls commands and listens to an event, and
// prints what crossed. Started twice with the same folder it also shows that the page's local
// storage survives; "--second" is the second start of a running demo.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "shell/loader.h"

namespace {

namespace fs = std::filesystem;
using namespace tv::shell;
using nlohmann::json;

// Scripts may come only from the page's own origin, with no inline ones, which is why kPage loads
// /demo.js as a separate module.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; worker-src 'self' blob:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>demo</title>"
    "<script type=\"module\" src=\"/demo.js\"></script></head><body>demo</body></html>";

// The steps run in order, each report awaited before the next. The listener must be in place
// before 'ready', because that line makes the host emit the event. If leaving for the other site
// were not blocked, the script would be gone before its 500 ms timer fired, "still at" would never
// be reported and the demo would time out.
constexpr const char* kScript = R"JS(
const tv = window.__TOLLVANE__;
const report = (line) => tv.invoke('report', { line: line.replace(/\u2028/g, '<LS>') });
(async () => {
  await report('marker ' + typeof tv.invoke + ' ' + typeof tv.listen + ' origin ' + location.origin);
  const mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tollvane;
  await report('handler visible to the page: ' + typeof mh);
  const stored = localStorage.getItem('demo.count');
  localStorage.setItem('demo.count', String(Number(stored || 0) + 1));
  await report('storage ' + stored);
  await report('echo ' + JSON.stringify(await tv.invoke('echo', { text: '안녕 "따옴표" \u2028 </script>' })));
  await report('later ' + JSON.stringify(await tv.invoke('later')));
  try { await tv.invoke('nope', {}); } catch (e) { await report('rejected ' + typeof e + ' ' + e); }
  await report('confirm ' + confirm('?'));
  alert('!');  // a dialog shown would hold the page here until the demo times out
  await report('alert returned');
  await report('fetch ' + (await fetch('/no%20such.txt?q=1')).status);
  await tv.listen('demo://ping', (e) => report('event ' + e.event + ' ' + JSON.stringify(e.payload)));
  location.href = 'https://example.com/';
  setTimeout(() => report('still at ' + location.href), 500);
  await report('ready');
})();
)JS";

// Called from the shell's callbacks and from detached threads, so the lock keeps lines whole, and
// endl flushes each one at once.
void say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

// Only two paths exist; the page's fetch of a missing file ends in the nullopt, and the page
// reports the status it gets for that.
std::optional<Asset> serve(const std::string& path) {
  say("served " + path);
  if (path == "/index.html") return Asset{kPage, "text/html", kCsp};
  if (path == "/demo.js") return Asset{kScript, "text/javascript", ""};
  return std::nullopt;
}

Picture red_square() {
  Picture picture{32, 32, {}};
  // Four bytes per pixel in RGBA order: 32 * 32 * 4 = 4096 bytes, opaque throughout.
  for (int i = 0; i < 32 * 32; ++i) picture.rgba.insert(picture.rgba.end(), {220, 40, 40, 255});
  return picture;
}

std::string geometry_text(const std::optional<Rect>& r) {
  if (!r) return "none";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
         std::to_string(r->height);
}

const char* kind_name(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::CloseRequested: return "close requested";
    case WindowEventKind::Moved: return "moved";
    case WindowEventKind::Resized: return "resized";
    case WindowEventKind::Focused: return "focused";
    case WindowEventKind::Unfocused: return "unfocused";
    case WindowEventKind::Shown: return "shown";
    case WindowEventKind::Hidden: return "hidden";
    case WindowEventKind::StateChanged: return "state changed";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new kind is missing above.
  return "?";
}

// Drives one shell through the whole demo. The page's reports and the shell's callbacks feed
// mark(), which collects five distinct milestones and then ends the loop; a timer thread ends it
// if one never comes.
class Demo {
 public:
  explicit Demo(fs::path dir) : dir_(std::move(dir)) {}

  // Exit codes: 0 when the first instance was told, 3 when this process became the first itself, 2
  // when loading or claiming failed. The host's callbacks stay unset, as no window is opened here.
  int second_start() {
    auto shell = load(host_);
    if (!shell) return 2;
    auto role = shell->claim_single_instance(dir_);
    if (!role) return say("claim failed: " + role.error()), 2;
    say(*role == InstanceRole::Second ? "second start: told the first" : "second start: became the first");
    return *role == InstanceRole::Second ? 0 : 3;
  }

  int first_start() {
    // The callbacks are filled in before load_shell receives the host.
    wire_host();
    shell_ = load(host_);
    if (!shell_) return 2;
    auto role = shell_->claim_single_instance(dir_);
    if (!role || *role != InstanceRole::First) return say("not the first start"), 2;
    auto opened = shell_->open_window();
    if (!opened) return say("open_window failed: " + opened.error()), 2;
    // Only a hang reaches this, however busy the machine is.
    std::thread([this] {
      std::this_thread::sleep_for(std::chrono::seconds(120));
      say("timed out");
      shell_->quit(1);
    }).detach();
    // Blocks for the rest of the demo: started(), the page's commands and the window events all
    // come while it runs, until mark() quits with 0 or the timer with 1.
    int code = shell_->run([this] { started(); });
    say("final geometry " + geometry_text(shell_->geometry()));
    say("run ended " + std::to_string(code));
    return code;
  }

 private:
  std::unique_ptr<Shell> load(ShellHost& host) {
    config_.app_name = "Tollvane demo";
    config_.program_name = "tollvane-demo";
    config_.title = "톨바네 데모";
    config_.tray_id = "tollvane-demo";
    config_.web_data_dir = dir_ / "web";
    config_.web_cache_dir = dir_ / "cache";
    config_.icon_dir = dir_ / "icons";
    auto shell = load_shell(config_, host);
    if (!shell) {
      say("load failed: " + shell.error());
      return nullptr;
    }
    return std::move(*shell);
  }

  void wire_host() {
    host_.serve_asset = serve;
    host_.handle_command = [this](const std::string& name, const std::string& args, Reply reply) {
      command(name, args, std::move(reply));
    };
    host_.on_window_event = [this](const WindowEvent& event) {
      // insert reports whether the kind is new, so a burst of moves or resizes prints one line.
      if (kinds_seen_.insert(event.kind).second) say(std::string("window ") + kind_name(event.kind));
    };
    host_.on_second_instance = [this] { mark("second start seen"); };
    host_.on_shortcut = [this](const std::string& accelerator) {
      // exchange returns the old value, so only the first press is marked; setting the flag also
      // stops the thread in ready() that keeps pressing the keys.
      if (!shortcut_seen_.exchange(true)) mark("shortcut " + accelerator);
    };
  }

  void started() {
    TrayMenu menu{{{"open", "톨바네 열기", TrayItemKind::Item, false},
                   {"", "", TrayItemKind::Separator, false},
                   {"mini", "작은 창 모드", TrayItemKind::Check, false},
                   {"top", "항상 위", TrayItemKind::Check, true},
                   {"quit", "종료", TrayItemKind::Item, false}},
                  "open"};
    auto tray = shell_->set_tray_menu(menu);
    say(tray ? "tray built" : "tray failed: " + tray.error());
    shell_->set_tray_tooltip("톨바네 — 작업 중 0 · 결재 대기 0 · 새로 끝남 0");
    shell_->set_tray_icon(red_square());
    shell_->set_tray_icon(red_square());
    // "mini" is the id given to the menu entry above, which is how the shell finds the one to
    // tick.
    shell_->set_tray_checked("mini", true);
    std::size_t icons = 0;
    // The icon has just been set twice, so the count shows how many files two settings leave. Each
    // comparison adds 0 or 1.
    for (const auto& entry : fs::directory_iterator(dir_ / "icons")) icons += entry.path().extension() == ".png";
    say("tray icon files " + std::to_string(icons));
    say(std::string("notify ") + (shell_->notify("톨바네 데모", "알림 본문") ? "shown" : "not shown"));
    auto shortcut = shell_->register_shortcut("<Ctrl><Alt>Up");
    say(shortcut ? "shortcut registered" : "shortcut failed: " + shortcut.error());
  }

  // Each branch replies exactly once. "echo" wraps the parsed arguments, so {"text":"a"} comes
  // back as {"echo":{"text":"a"}}; an unknown name gets a failed result, which the page sees as a
  // rejected promise.
  void command(const std::string& name, const std::string& args, Reply reply) {
    if (name == "echo") return reply(CommandResult{true, json{{"echo", json::parse(args)}}.dump()});
    if (name == "later") {
      // The reply is captured by copy because command() returns long before the 50 ms are up; this
      // also exercises answering from another thread.
      std::thread([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reply(CommandResult{true, R"({"later":true})"});
      }).detach();
      return;
    }
    if (name != "report") return reply(CommandResult{false, "Command " + name + " not found"});
    std::string line = json::parse(args).value("line", "");
    // Answered before the line is acted on, so the page's await doesn't depend on the work that
    // "ready" sets off.
    reply(CommandResult{true, "null"});
    page_line(line);
  }

  void page_line(const std::string& line) {
    say("page: " + line);
    if (line == "ready") ready();
    if (line.rfind("event ", 0) == 0 || line.rfind("still at ", 0) == 0) mark(line.substr(0, line.find(' ')));
  }

  // Runs when the page reports "ready", so its listener already exists when the event is emitted.
  // The geometry is printed before the resize and move, for comparison with the final one.
  void ready() {
    say("geometry " + geometry_text(shell_->geometry()));
    // A raw line separator: the event must still arrive as one script argument.
    shell_->emit("demo://ping", std::string(R"({"n":7,"text":"이벤트 \"따옴표\" )") + "\u2028" + R"( </script>"})");
    shell_->set_size(100, 100);  // below the smallest size: the window keeps 320x220
    shell_->move(10, 20);
    // Pressed until it arrives: on a busy display the grab may not be in place at the first press.
    std::thread([this] {
      // At most 100 presses a second apart, which fits within the 120-second limit of
      // first_start().
      for (int i = 0; i < 100 && !shortcut_seen_; ++i) {
        std::system("xdotool key ctrl+alt+Up");
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }).detach();
    // Runs this same program on the same folder, since the folder is what claim_single_instance is
    // given; the quotes keep a path with spaces in one piece.
    std::string second = tv::platform::exe_path()->string() + " '" + dir_.string() + "' --second";
    // The demo ends only after this line: under load the first instance can see the second start
    // well before the second process has exited.
    std::thread([this, second] {
      // The key is given explicitly: the first word, "second", is already the key of "second start
      // seen", and the two would count as one milestone. system() returns the raw wait status,
      // where 0 still means a clean exit.
      mark("second start exit " + std::to_string(std::system(second.c_str())), "exit");
    }).detach();
  }

  // Uses the first word as the key; text without a space is its own key, as find then gives npos.
  void mark(const std::string& what) { mark(what, what.substr(0, what.find(' '))); }

  void mark(const std::string& what, const std::string& key) {
    say(what);
    std::lock_guard lock(mutex_);
    done_.insert(key);
    if (done_.size() == 5) {  // event, still, shortcut, second, exit
      // The last milestone may come from the thread waiting on the second process, so the quit is
      // posted to the shell rather than called here.
      shell_->post([this] { shell_->quit(0); });
    }
  }

  fs::path dir_;
  ShellConfig config_;
  ShellHost host_;
  // Declared after host_, which load_shell takes by reference, so the shell is destroyed first.
  std::unique_ptr<Shell> shell_;
  std::set<WindowEventKind> kinds_seen_;
  std::mutex mutex_;
  // A set, so a milestone reached twice counts once.
  std::set<std::string> done_;
  // Atomic because the key-pressing thread reads it while the shortcut callback writes it.
  std::atomic<bool> shortcut_seen_{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_demo <folder> [--second]\n");
    return 2;
  }
  Demo demo(argv[1]);
  if (argc > 2 && std::string(argv[2]) == "--second") return demo.second_start();
  return demo.first_start();
}
