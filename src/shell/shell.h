#pragma once
// The window shell seam: what the app hands the shell (ShellHost) and what it asks of it (Shell).
// No toolkit type appears here. The GTK implementation lives in the module "tollvane-window",
// which the executable loads only when it runs the app (see loader.h); tests use FakeShell.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tv::shell {

// Raised whenever a type of this header changes shape; the module refuses other versions.
inline constexpr int kApiVersion = 1;

// RGBA pixels, rows from the top, 4 bytes per pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Physical pixels. For the window: the outer position and the inner size.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
};

enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Unfocused, Shown, Hidden, StateChanged };

// The shell never closes the window itself: a close request is only reported.
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::StateChanged;
  Rect geometry;
  WindowState state;
};

// One file of the web UI; an empty csp sends no Content-Security-Policy header.
struct Asset {
  std::string bytes;
  std::string content_type;
  std::string csp;
};

// ok: `text` is the JSON text of the command's value; otherwise the error text shown to the page.
struct CommandResult {
  bool ok = false;
  std::string text;
};
// May be called from any thread, once; later calls are ignored.
using Reply = std::function<void(CommandResult)>;

enum class TrayItemKind { Item, Check, Separator };

struct TrayItem {
  std::string id;
  std::string label;
  TrayItemKind kind = TrayItemKind::Item;
  bool checked = false;
};

struct TrayMenu {
  std::vector<TrayItem> items;
  // The item that a click on the icon itself (the middle button) activates; empty for none.
  std::string activate_id;
};

enum class PickKind { Folder, Files };

struct PickRequest {
  PickKind kind = PickKind::Folder;
  std::string title;
  std::filesystem::path start_dir;  // empty: where the system places the dialog
};
// The chosen local paths, in the dialog's order; empty when cancelled.
using Picked = std::function<void(std::vector<std::string>)>;

// Interrupt: the user asked from outside (SIGINT), the app may still ask before quitting.
// Terminate: the session ends (SIGTERM, SIGHUP), nobody is there to answer.
enum class QuitReason { Interrupt, Terminate };

enum class InstanceRole { First, Second };

// The app's side. Every callback runs on the main thread; empty callbacks are skipped.
struct ShellHost {
  // A command of the page: its name and the JSON text of its argument record.
  std::function<void(const std::string& name, const std::string& args_json, Reply reply)> handle_command;
  // A file of the app origin by its path as requested: percent-encoded, without the query
  // ("/index.html", "/a%20b.js"). Nothing answers 404.
  std::function<std::optional<Asset>(const std::string& path)> serve_asset;
  std::function<void(const WindowEvent&)> on_window_event;
  std::function<void(const std::string& item_id)> on_tray_menu;
  std::function<void(const std::string& accelerator)> on_shortcut;
  std::function<void()> on_second_instance;
  std::function<void(QuitReason)> on_quit_requested;
};

struct ShellConfig {
  int api_version = kApiVersion;
  std::string app_name;      // sender name of notifications
  std::string program_name;  // window class
  std::string title;
  std::string start_page = "index.html";
  int width = 960;  // inner size at start, logical pixels
  int height = 640;
  int min_width = 320;
  int min_height = 220;
  std::uint32_t background_rgba = 0x1B1522FFu;
  std::optional<Picture> window_icon;
  std::string tray_id;
  std::filesystem::path web_data_dir;   // the web view's local storage and other website data
  std::filesystem::path web_cache_dir;
  std::filesystem::path icon_dir;       // tray pictures are kept here as PNG files
};

// The app origin that serves the web UI; commands are accepted only from its main frame.
inline constexpr const char* kAppOrigin = "tollvane://localhost";

// Threads: post, emit and quit may be called from any thread, and so may every operation that
// returns nothing (it is then queued to the main loop). Operations that answer something must be
// called on the main thread. Every host callback and every Picked callback runs on the main thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the function on the main loop. Once run() has returned, posted functions are dropped
  // unrun, so a thread waiting on one sees its promise broken rather than waiting forever.
  virtual void post(std::function<void()> fn) = 0;
  // Delivers an event to the page: `payload_json` is the JSON text of its payload.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
  // Ends run() with this exit code.
  virtual void quit(int exit_code) = 0;

  // Before open_window: a lock file and a local socket in `dir`. A second start tells the first,
  // which calls host.on_second_instance, and answers Second.
  virtual Result<InstanceRole> claim_single_instance(const std::filesystem::path& dir) = 0;
  // Connects to the display and builds the window with its web view and the start page.
  virtual Status open_window() = 0;
  // Runs the event loop on the calling (main) thread; `on_started` runs first on the loop.
  virtual int run(std::function<void()> on_started) = 0;

  // The window. Failures are ignored; queries answer "unknown" (nothing, empty, false).
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void unminimize() = 0;
  virtual WindowState window_state() = 0;
  virtual std::optional<Rect> geometry() = 0;
  virtual std::vector<Rect> monitors() = 0;
  virtual double scale_factor() = 0;  // physical pixels per logical pixel
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_size(int width, int height) = 0;  // inner size, physical pixels
  virtual void set_min_size(int width, int height) = 0;
  virtual void move(int x, int y) = 0;  // outer position, physical pixels
  virtual void set_zoom(double factor) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void request_attention(bool on) = 0;

  // The tray icon; the first menu creates it.
  virtual Status set_tray_menu(const TrayMenu& menu) = 0;
  virtual void set_tray_checked(const std::string& item_id, bool checked) = 0;
  virtual void set_tray_tooltip(const std::string& text) = 0;
  virtual void set_tray_icon(const Picture& picture) = 0;

  // A desktop notification; answers whether it was shown.
  virtual bool notify(const std::string& title, const std::string& body) = 0;
  virtual void pick(const PickRequest& request, Picked done) = 0;
  // An absolute path or a URI, through the desktop's default handler.
  virtual Status open(const std::string& target) = 0;
  // A global shortcut such as "<Ctrl><Alt>Up"; host.on_shortcut gets it on each press.
  virtual Status register_shortcut(const std::string& accelerator) = 0;
};

}  // namespace tv::shell

// The module's entry points. create answers nothing when the config's version differs.
// `host` must outlive the shell.
extern "C" int tollvane_shell_api_version();
extern "C" tv::shell::Shell* tollvane_shell_create(const tv::shell::ShellConfig* config,
                                                   tv::shell::ShellHost* host);
