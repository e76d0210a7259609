// The GTK window "main": its operations and the events it reports to the host.
#include "shell/gtk/gtk_shell.h"

namespace tv::shell::gtk {
namespace {

// Wraps one GTK window and translates between the host's device pixels and GTK's scaled units,
// dividing on the way in and multiplying on the way out. GTK signals end in report, which sends
// the host the event kind with a fresh geometry and state. Two things are remembered between
// signals: the minimized and maximized flags set by on_state, and the last geometry, by which
// on_configure tells a move from a resize.
void unref_bytes(guchar*, gpointer data) { g_bytes_unref(static_cast<GBytes*>(data)); }

}  // namespace

// Returns null for an unusable picture; otherwise the caller owns the pixbuf.
GdkPixbuf* make_pixbuf(const Picture& picture) {
  std::size_t size = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
  // Four bytes per pixel are required exactly: 16x16 needs 1024. Negative sides wrap in the size
  // above but are rejected here before it is used.
  if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() != size) return nullptr;
  // Copies the pixels, so the picture may go away. The pixbuf reads from this copy and frees it
  // through unref_bytes.
  GBytes* bytes = g_bytes_new(picture.rgba.data(), size);
  auto* pixels = static_cast<const guchar*>(g_bytes_get_data(bytes, nullptr));
  return gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, picture.width, picture.height,
                                  picture.width * 4, unref_bytes, bytes);
}

Window::Window(const ShellConfig& config, ShellHost& host) : host_(host) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK holds a reference to a top-level window too; this one keeps window_ valid until the
  // destructor's unref.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  // The config's minimum is in GTK units while set_min_size expects device pixels: 400 at scale 2
  // is passed as 800 and divided back to 400.
  set_min_size(config.min_width * scale(), config.min_height * scale());
  if (config.window_icon) set_icon(*config.window_icon);
  // Connected last, so the setup above sends no events to the host.
  connect_signals();
}

Window::~Window() {
  // Comes first because destroying the window emits signals such as hide, which would report
  // through a half-destroyed object.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void Window::connect_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "show", G_CALLBACK(on_show), this);
  g_signal_connect(window_, "hide", G_CALLBACK(on_hide), this);
}

void Window::set_icon(const Picture& picture) {
  GdkPixbuf* pixbuf = make_pixbuf(picture);
  // An unusable picture leaves the current icon in place.
  if (pixbuf == nullptr) return;
  gtk_window_set_icon(window_, pixbuf);
  g_object_unref(pixbuf);
}

void Window::add(GtkWidget* child) {
  gtk_container_add(GTK_CONTAINER(window_), child);
  gtk_widget_show(child);
}

void Window::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void Window::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void Window::focus() { gtk_window_present(window_); }
void Window::unminimize() { gtk_window_deiconify(window_); }

WindowState Window::state() const {
  WindowState state;
  state.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  // These two come from the last state event, while visible and focused are asked from GTK
  // directly.
  state.minimized = minimized_;
  state.maximized = maximized_;
  state.focused = gtk_window_is_active(window_);
  return state;
}

int Window::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

Rect Window::geometry() const {
  Rect r;
  gtk_window_get_position(window_, &r.x, &r.y);
  gtk_window_get_size(window_, &r.width, &r.height);
  int s = scale();
  // At scale 2, a window at 100,50 of 400x300 is reported as 200,100 and 800x600.
  return Rect{r.x * s, r.y * s, r.width * s, r.height * s};
}

void Window::set_always_on_top(bool on) { gtk_window_set_keep_above(window_, on); }

void Window::set_size(int width, int height) {
  int s = scale();
  // Division drops the remainder: 801 at scale 2 becomes 400 and reads back as 800. The lower
  // bound of 1 is needed because GTK rejects a zero size, which 1 / 2 would give.
  gtk_window_resize(window_, std::max(1, width / s), std::max(1, height / s));
}

void Window::set_min_size(int width, int height) {
  int s = scale();
  GdkGeometry hints{};
  hints.min_width = width / s;
  hints.min_height = height / s;
  // The mask names just the minimum, so the other fields of hints are ignored.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void Window::move(int x, int y) {
  int s = scale();
  gtk_window_move(window_, x / s, y / s);
}

void Window::set_title(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }
void Window::request_attention(bool on) { gtk_window_set_urgency_hint(window_, on); }

// Geometry and state are read when the event is sent, so they may already include changes later
// than the signal.
void Window::report(WindowEventKind kind) {
  WindowEvent event;
  event.kind = kind;
  event.geometry = geometry();
  event.state = state();
  // The toolkit marks the window active only after the focus handlers have run.
  if (kind == WindowEventKind::Focused) event.state.focused = true;
  if (kind == WindowEventKind::Unfocused) event.state.focused = false;
  call_host(host_.on_window_event, event);
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->report(WindowEventKind::CloseRequested);
  return TRUE;  // the window is never destroyed by a close request
}

gboolean Window::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  Rect now = w->geometry();
  std::optional<Rect> before = w->last_geometry_;
  // Stored before reporting, so if the host moves or resizes the window from its handler, the next
  // event is compared with the current values.
  w->last_geometry_ = now;
  // The first event has nothing to compare with and reports both Moved and Resized. Later ones
  // report what differs, and an unchanged geometry reports nothing.
  if (!before || before->x != now.x || before->y != now.y) w->report(WindowEventKind::Moved);
  if (!before || before->width != now.width || before->height != now.height) {
    w->report(WindowEventKind::Resized);
  }
  // GTK's own handler must still run, as it applies the new size to the content.
  return FALSE;
}

gboolean Window::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<Window*>(self);
  const int watched = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED;
  // Changes of other bits, such as focus or keep-above, are skipped, so StateChanged is sent just
  // when one of the two watched bits changed.
  if ((event->changed_mask & watched) == 0) return FALSE;
  w->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->report(WindowEventKind::StateChanged);
  return FALSE;
}

gboolean Window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->report(WindowEventKind::Focused);
  // FALSE lets GTK's own focus handling follow, which updates the active mark that state reads.
  return FALSE;
}

gboolean Window::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->report(WindowEventKind::Unfocused);
  return FALSE;
}

void Window::on_show(GtkWidget*, gpointer self) { static_cast<Window*>(self)->report(WindowEventKind::Shown); }
void Window::on_hide(GtkWidget*, gpointer self) { static_cast<Window*>(self)->report(WindowEventKind::Hidden); }

}  // namespace tv::shell::gtk
