#pragma once
// Parts of the GTK window shell. Everything here runs on the main thread unless it says otherwise.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tv::shell::gtk {

// Any thread: runs `fn` on the main loop.
void post_to_main(std::function<void()> fn);
bool on_main_thread();
void remember_main_thread();

template <class F, class... Args>
void call_host(const F& callback, Args&&... args) {
  if (callback) callback(std::forward<Args>(args)...);
}

// The window "main" and what it reports to the host.
class Window {
 public:
  Window(const ShellConfig& config, ShellHost& host);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  GtkWindow* gtk() const { return window_; }
  void add(GtkWidget* child);
  void show();
  void hide();
  void focus();
  void unminimize();
  WindowState state() const;
  Rect geometry() const;
  int scale() const;
  void set_always_on_top(bool on);
  void set_size(int width, int height);
  void set_min_size(int width, int height);
  void move(int x, int y);
  void set_title(const std::string& title);
  void request_attention(bool on);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_show(GtkWidget*, gpointer self);
  static void on_hide(GtkWidget*, gpointer self);
  void connect_signals();
  void report(WindowEventKind kind);
  void set_icon(const Picture& picture);

  ShellHost& host_;
  GtkWindow* window_ = nullptr;
  bool minimized_ = false;
  bool maximized_ = false;
  std::optional<Rect> last_geometry_;
};

// The web view: app origin, injected scripts, commands and events.
class WebView {
 public:
  // Without a GPU (no render node, paint_mode.h) the view composites no layers.
  WebView(const ShellConfig& config, ShellHost& host, bool gpu);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load(const std::string& start_page);
  void emit(const std::string& event, const std::string& payload_json);
  void set_zoom(double factor);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer self);
  void take_dropped_files(GdkDragContext* context, GtkSelectionData* data, guint time);
  void serve(WebKitURISchemeRequest* request);
  void dispatch(JSCValue* value, WebKitScriptMessageReply* reply);
  WebKitWebContext* make_context(const ShellConfig& config);
  WebKitUserContentManager* make_content_manager();

  ShellHost& host_;
  WebKitWebView* view_ = nullptr;
  GdkDragContext* dropping_ = nullptr;  // a file drop whose URI list is on its way, held
};

// The tray icon with its menu.
class Tray {
 public:
  Tray(const ShellConfig& config, ShellHost& host);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  Status set_menu(const TrayMenu& menu);
  void set_checked(const std::string& item_id, bool checked);
  void set_tooltip(const std::string& text);
  void set_icon(const Picture& picture);

 private:
  static void on_activate(GtkMenuItem* item, gpointer self);
  GtkWidget* make_item(const TrayItem& item);
  Status create_indicator();

  ShellHost& host_;
  std::string id_;
  std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, GtkCheckMenuItem*> checks_;
  std::string tooltip_;
  std::string icon_name_;
};

// One lock file and one listening socket per data folder.
class Instance {
 public:
  explicit Instance(ShellHost& host);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  Result<InstanceRole> claim(const std::filesystem::path& dir);

 private:
  static gboolean on_connection(gint fd, GIOCondition, gpointer self);
  Status listen_at(const std::filesystem::path& dir);
  void accept_all();

  ShellHost& host_;
  int lock_fd_ = -1;
  int dir_fd_ = -1;
  int socket_fd_ = -1;
  guint watch_ = 0;
  std::filesystem::path socket_path_;
};

// Nothing when the picture's size and pixels do not agree.
GdkPixbuf* make_pixbuf(const Picture& picture);

// Desktop services; only the picker keeps state: its dialogs until they answer.
bool show_notification(const std::string& title, const std::string& body);
void pick_paths(GtkWindow* parent, const PickRequest& request, Picked done);
// Closes the dialogs still open once the loop has ended; their callbacks go unanswered.
void drop_open_picks();
Status open_with_default(const std::string& target);
Status bind_shortcut(const std::string& accelerator, ShellHost& host);

}  // namespace tv::shell::gtk
