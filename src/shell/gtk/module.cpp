// The module's entry points and the shell itself: the main loop, posting to it, and the
// operations of the Shell seam mapped onto the window, web view, tray and desktop parts.
#include <glib-unix.h>
#include <libnotify/notify.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "shell/gtk/gtk_shell.h"
#include "shell/paint_mode.h"

namespace tv::shell::gtk {
namespace {

// Gives the host one shell object that owns the window, web view, tray and instance lock, and
// moves work from other threads onto the GTK main loop. Calls without an answer run at once on the
// main thread and otherwise pass through post_to_main; calls that return a value don't wait for
// the loop and give a failure or default elsewhere. Creation records the main thread, open_window
// builds the parts, and run drives the loop until quit. Posting state is guarded by
// g_posted_mutex, the loop pointer and quit flag by loop_mutex_.
std::thread::id g_main_thread;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The functions posted and not yet run, so that the end of the loop can drop them: a thread
// waiting on one then sees its promise broken instead of waiting for a loop that is gone.
std::mutex g_posted_mutex;
// Holds GLib source ids. An id leaves the set just before its function runs, so what remains is
// what drop_posted may still remove.
std::set<guint> g_posted;
bool g_loop_ended = false;

gboolean run_tracked(gpointer data) {
  {
    std::lock_guard lock(g_posted_mutex);
    // post_to_main holds the same mutex while it adds the source and stores its id, so this erase
    // can't overtake the insert and leave a stale id behind.
    g_posted.erase(g_source_get_id(g_main_current_source()));
  }
  return run_posted(data);
}

// Lets a later run accept posts again after an earlier one ended. Functions posted before the
// first run are already accepted, since g_loop_ended starts as false.
void open_posting() {
  std::lock_guard lock(g_posted_mutex);
  g_loop_ended = false;
}

// Called on the main thread once the loop has returned; later posts are dropped at once.
void drop_posted() {
  std::set<guint> left;
  {
    std::lock_guard lock(g_posted_mutex);
    g_loop_ended = true;
    // The ids are taken out under the lock but removed after it. Removing a source destroys its
    // function, and a captured object's destructor may call post_to_main, which would deadlock on
    // this mutex.
    left.swap(g_posted);
  }
  for (guint source : left) g_source_remove(source);
}

class GtkShell final : public Shell {
 public:
  GtkShell(const ShellConfig& config, ShellHost& host) : config_(config), host_(host), instance_(host) {}

  void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }

  // Always queued, also on the main thread, so events reach the page in the order they were sent.
  void emit(const std::string& event, const std::string& payload_json) override {
    // The weak pointer is tested before web_ is touched, because this may be a deleted shell by
    // the time the function runs. An event sent before open_window can still arrive if web_ exists
    // when its turn comes.
    post_to_main([this, alive = std::weak_ptr<bool>(alive_), event, payload_json] {
      if (alive.lock() && web_) web_->emit(event, payload_json);
    });
  }

  // Before run has stored its loop, quitting_ keeps the request and run skips the loop. The exit
  // code is set in both cases.
  void quit(int exit_code) override {
    std::lock_guard lock(loop_mutex_);
    exit_code_ = exit_code;
    quitting_ = true;
    if (loop_ != nullptr) g_main_loop_quit(loop_);  // safe from any thread
  }

  Result<InstanceRole> claim_single_instance(const std::filesystem::path& dir) override {
    return instance_.claim(dir);
  }

  Status open_window() override {
    // A second call succeeds without building anything. A failed display connection leaves window_
    // null, so the call can be repeated.
    if (window_) return ok_status();
    const bool gpu = choose_paint_mode();
    // Has to come before gtk_init_check, which opens the display with the backends allowed at that
    // moment.
    gdk_set_allowed_backends("x11,*");  // positions, keep-above and the shortcut need X11
    if (!config_.program_name.empty()) g_set_prgname(config_.program_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail("화면에 연결하지 못했어요(DISPLAY)");
    if (!config_.app_name.empty()) g_set_application_name(config_.app_name.c_str());
    notify_init(config_.app_name.empty() ? "tollvane" : config_.app_name.c_str());
    window_ = std::make_unique<Window>(config_, host_);
    web_ = std::make_unique<WebView>(config_, host_, gpu);
    tray_ = std::make_unique<Tray>(config_, host_);
    // The view is in the window and its page is loading before the window is shown.
    window_->add(web_->widget());
    web_->load(start_page_with_paint(config_.start_page, cpu_painting(std::getenv(kCpuPaintingVariable))));
    window_->show();
    return ok_status();
  }

  int run(std::function<void()> on_started) override {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    guint signals[] = {g_unix_signal_add(SIGINT, on_interrupt, this), g_unix_signal_add(SIGTERM, on_terminate, this),
                       g_unix_signal_add(SIGHUP, on_terminate, this)};
    if (on_started) {
      // High priority puts on_started ahead of functions posted at default priority, even those
      // queued before run. It bypasses the g_posted bookkeeping, and delete_posted frees it after
      // its single run.
      g_idle_add_full(G_PRIORITY_HIGH, run_posted, new std::function<void()>(std::move(on_started)), delete_posted);
    }
    open_posting();
    bool quit_early = false;
    {
      std::lock_guard lock(loop_mutex_);
      loop_ = loop;
      // Stored and read under one lock: a quit either came earlier and is seen here, or comes
      // later and finds loop_.
      quit_early = quitting_;
    }
    if (!quit_early) g_main_loop_run(loop);
    // Runs before run returns, so threads waiting on a posted function are released while the
    // shell still exists.
    drop_posted();
    drop_open_picks();
    for (guint source : signals) g_source_remove(source);
    std::lock_guard lock(loop_mutex_);
    // Cleared under the lock before the unref, so a late quit sees null instead of a freed loop.
    // Resetting quitting_ lets run be called again.
    loop_ = nullptr;
    quitting_ = false;
    g_main_loop_unref(loop);
    return exit_code_;
  }

  void show() override { window_op([](Window& w) { w.show(); }); }
  void hide() override { window_op([](Window& w) { w.hide(); }); }
  void focus() override { window_op([](Window& w) { w.focus(); }); }
  void unminimize() override { window_op([](Window& w) { w.unminimize(); }); }

  // Off the main thread or before open_window this is a default WindowState, which can't be told
  // apart from a real answer with the same values.
  WindowState window_state() override { return main_window() ? window_->state() : WindowState{}; }

  std::optional<Rect> geometry() override {
    if (!main_window()) return std::nullopt;
    return window_->geometry();
  }

  std::vector<Rect> monitors() override;

  double scale_factor() override { return main_window() ? window_->scale() : 1.0; }

  void set_always_on_top(bool on) override { window_op([on](Window& w) { w.set_always_on_top(on); }); }
  void set_size(int width, int height) override { window_op([=](Window& w) { w.set_size(width, height); }); }
  void set_min_size(int width, int height) override {
    window_op([=](Window& w) { w.set_min_size(width, height); });
  }
  void move(int x, int y) override { window_op([=](Window& w) { w.move(x, y); }); }
  void set_title(const std::string& title) override { window_op([title](Window& w) { w.set_title(title); }); }
  void request_attention(bool on) override { window_op([on](Window& w) { w.request_attention(on); }); }

  void set_zoom(double factor) override {
    on_main([this, factor] {
      if (web_) web_->set_zoom(factor);
    });
  }

  // The Status has to be returned at once, so a call from another thread is refused instead of
  // queued.
  Status set_tray_menu(const TrayMenu& menu) override {
    if (!on_main_thread()) return fail("set_tray_menu: not on the main thread");
    if (!tray_) return fail("트레이 아이콘을 만들지 못했어요: 창이 아직 없어요");
    return tray_->set_menu(menu);
  }
  void set_tray_checked(const std::string& item_id, bool checked) override {
    tray_op([=](Tray& t) { t.set_checked(item_id, checked); });
  }
  void set_tray_tooltip(const std::string& text) override { tray_op([text](Tray& t) { t.set_tooltip(text); }); }
  void set_tray_icon(const Picture& picture) override { tray_op([picture](Tray& t) { t.set_icon(picture); }); }

  bool notify(const std::string& title, const std::string& body) override {
    // Needs window_ because notify_init is called in open_window.
    return on_main_thread() && window_ && show_notification(title, body);
  }

  void pick(const PickRequest& request, Picked done) override {
    // The lambda is mutable so that done can be moved on. Without a window the picker gets a null
    // parent; if the queued work is dropped, done is destroyed without being called from here.
    on_main([this, request, done = std::move(done)]() mutable {
      pick_paths(window_ ? window_->gtk() : nullptr, request, std::move(done));
    });
  }

  Status open(const std::string& target) override {
    if (!on_main_thread()) return fail("open: not on the main thread");
    return open_with_default(target);
  }

  Status register_shortcut(const std::string& accelerator) override {
    if (!on_main_thread()) return fail("register_shortcut: not on the main thread");
    if (!window_) return fail("단축키를 등록하지 못했어요: 창이 아직 없어요");
    return bind_shortcut(accelerator, host_);
  }

 private:
  static gboolean on_interrupt(gpointer self) {
    call_host(static_cast<GtkShell*>(self)->host_.on_quit_requested, QuitReason::Interrupt);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_terminate(gpointer self) {
    call_host(static_cast<GtkShell*>(self)->host_.on_quit_requested, QuitReason::Terminate);
    return G_SOURCE_CONTINUE;
  }

  // The thread test comes first, so window_ isn't read from another thread.
  bool main_window() const { return on_main_thread() && window_ != nullptr; }

  // Operations that answer nothing may come from any thread: they run on the main loop.
  // Queued work is dropped once the shell is gone.
  template <class F>
  void on_main(F fn) {
    // Runs inline on the main thread and can therefore overtake work queued earlier from other
    // threads.
    if (on_main_thread()) return fn();
    post_to_main([alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)]() mutable {
      if (alive.lock()) fn();
    });
  }

  template <class F>
  void window_op(F fn) {
    // window_ is tested when the function runs, not when it is queued, so a call made before
    // open_window may still take effect.
    on_main([this, fn = std::move(fn)] {
      if (window_) fn(*window_);
    });
  }

  template <class F>
  void tray_op(F fn) {
    on_main([this, fn = std::move(fn)] {
      if (tray_) fn(*tray_);
    });
  }

  ShellConfig config_;
  ShellHost& host_;
  Instance instance_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<WebView> web_;
  std::unique_ptr<Tray> tray_;
  // Declared after the window, web view and tray, so it is destroyed before them and queued
  // functions stop before those parts go.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::mutex loop_mutex_;
  GMainLoop* loop_ = nullptr;
  bool quitting_ = false;
  int exit_code_ = 0;
};

std::vector<Rect> GtkShell::monitors() {
  std::vector<Rect> out;
  GdkDisplay* display = main_window() ? gdk_display_get_default() : nullptr;
  int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int s = gdk_monitor_get_scale_factor(monitor);
    // GDK reports scaled units, and the host gets device pixels: a 1280x720 area at x 1280 with
    // scale 2 becomes 2560x1440 at x 2560.
    out.push_back(Rect{area.x * s, area.y * s, area.width * s, area.height * s});
  }
  return out;
}

}  // namespace

// Callable from any thread. The function is owned by its source and freed by delete_posted,
// whether it ran or was dropped.
void post_to_main(std::function<void()> fn) {
  std::unique_lock lock(g_posted_mutex);
  if (g_loop_ended) {
    lock.unlock();
    return;  // the function goes here, unrun
  }
  g_posted.insert(g_idle_add_full(G_PRIORITY_DEFAULT, run_tracked, new std::function<void()>(std::move(fn)), delete_posted));
}

// False on every thread until remember_main_thread has run, since a default thread id matches no
// running thread.
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void remember_main_thread() { g_main_thread = std::this_thread::get_id(); }

}  // namespace tv::shell::gtk

extern "C" int tollvane_shell_api_version() { return tv::shell::kApiVersion; }

extern "C" tv::shell::Shell* tollvane_shell_create(const tv::shell::ShellConfig* config,
                                                   tv::shell::ShellHost* host) {
  // The version is compared before the rest of the config is used, so a host built for another
  // layout gets null.
  if (config == nullptr || host == nullptr || config->api_version != tv::shell::kApiVersion) return nullptr;
  tv::shell::gtk::remember_main_thread();
  // The config is copied but the host is kept by reference, so the host must outlive the shell.
  // The caller owns the returned pointer.
  return new tv::shell::gtk::GtkShell(*config, *host);
}
