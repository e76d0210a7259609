// The tray icon, desktop notifications, file dialogs, the default handler and the global shortcut.
#include <keybinder.h>
#include <libnotify/notify.h>

#include <map>
#include <utility>
#include <memory>

#include "shell/gtk/gtk_shell.h"

namespace tv::shell::gtk {
namespace {

// Name under which a menu item carries its own copy of the id, for on_activate to read back.
constexpr const char* kItemKey = "tollvane-item-id";

// Takes ownership of the error: the message is copied before the error is freed, and null is
// accepted.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Each picture becomes a PNG file named after its pixels, so the same picture always maps to the
// same file. The indicator gets the file's full path as its icon name: its icon-folder setting
// reads past the end of the toolkit's search path list when no tray host runs.
std::string write_icon(const std::filesystem::path& dir, const Picture& picture) {
  // Without a folder or a valid picture the result is empty, which makes set_icon() keep the
  // current icon.
  GdkPixbuf* pixbuf = dir.empty() ? nullptr : make_pixbuf(picture);
  if (pixbuf == nullptr) return {};
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, picture.rgba.data(), picture.rgba.size());
  // The first 16 hex digits of the checksum, then the width, as equal bytes can have different
  // shapes: 64 bytes of RGBA may be 4x4 or 2x8 pixels. The height follows from the two.
  std::string name = "tray-" + std::string(sum, 16) + "-" + std::to_string(picture.width) + ".png";
  g_free(sum);
  std::filesystem::path file = dir / name;
  // The name stands for the content, so an existing file is used as it is.
  bool ready = g_file_test(file.c_str(), G_FILE_TEST_EXISTS);
  gchar* png = nullptr;
  gsize size = 0;
  if (!ready && g_mkdir_with_parents(dir.c_str(), 0700) == 0 &&
      gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) {
    // GLib writes a temporary file and renames it, so a half-written icon never appears under the
    // final name.
    ready = g_file_set_contents(file.c_str(), png, static_cast<gssize>(size), nullptr);
  }
  g_free(png);
  g_object_unref(pixbuf);
  return ready ? file.string() : std::string();
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    gchar* path = g_file_get_path(G_FILE(it->data));
    // A chosen file without a local path gives null and is left out.
    if (path != nullptr) paths.emplace_back(path);
    g_free(path);
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

// The open dialogs and their callbacks; main thread only.
std::map<GtkFileChooserNative*, Picked*> g_open_picks;

// Runs once per dialog and ends its life. Any answer but accept, such as cancelling, reaches the
// callback as an empty list.
void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Taken out first, so drop_open_picks() can't release the same dialog and callback again.
  g_open_picks.erase(GTK_FILE_CHOOSER_NATIVE(dialog));
  std::unique_ptr<Picked> done(static_cast<Picked*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  g_object_unref(dialog);
  // Called last, when the dialog is already forgotten and released, so the callback may open
  // another one.
  if (*done) (*done)(std::move(paths));
}

// `data` is the host given to bind_shortcut(), which must therefore outlive the binding.
void on_key(const char* keystring, void* data) {
  call_host(static_cast<ShellHost*>(data)->on_shortcut, std::string(keystring));
}

}  // namespace

// No indicator exists until the first set_menu(); a tooltip or icon set earlier is stored and used
// when it is created.
Tray::Tray(const ShellConfig& config, ShellHost& host)
    : host_(host), id_(config.tray_id), icon_dir_(config.icon_dir) {}

Tray::~Tray() {
  if (indicator_ == nullptr) return;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
}

Status Tray::create_indicator() {
  if (id_.empty()) return fail("트레이 아이콘을 만들지 못했어요: 이름이 없어요");
  indicator_ = app_indicator_new(id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return fail("트레이 아이콘을 만들지 못했어요");
  app_indicator_set_title(indicator_, tooltip_.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return ok_status();
}

GtkWidget* Tray::make_item(const TrayItem& item) {
  if (item.kind == TrayItemKind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = item.kind == TrayItemKind::Check ? gtk_check_menu_item_new_with_label(item.label.c_str())
                                                       : gtk_menu_item_new_with_label(item.label.c_str());
  if (item.kind == TrayItemKind::Check) {
    // Set before the signal is connected, so the initial mark isn't reported to the host as a
    // click.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    checks_[item.id] = GTK_CHECK_MENU_ITEM(widget);
  }
  // The widget owns this copy of the id and frees it when it is destroyed, so the item need not
  // outlive the call.
  g_object_set_data_full(G_OBJECT(widget), kItemKey, g_strdup(item.id.c_str()), g_free);
  g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
  return widget;
}

Status Tray::set_menu(const TrayMenu& menu) {
  if (indicator_ == nullptr) {
    Status created = create_indicator();
    if (!created) return created;
  }
  // These pointers belong to the previous menu's widgets, which the new menu replaces.
  checks_.clear();
  GtkWidget* gtk_menu = gtk_menu_new();
  GtkWidget* activate = nullptr;
  for (const TrayItem& item : menu.items) {
    GtkWidget* widget = make_item(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    // This item also answers a middle click on the icon. An empty id means none, and must not
    // match items that have no id themselves.
    if (!menu.activate_id.empty() && item.id == menu.activate_id) activate = widget;
  }
  gtk_widget_show_all(gtk_menu);
  app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
  app_indicator_set_secondary_activate_target(indicator_, activate);
  return ok_status();
}

void Tray::set_checked(const std::string& item_id, bool checked) {
  auto found = checks_.find(item_id);
  // Ids that are unknown or belong to plain items are ignored.
  if (found == checks_.end()) return;
  // Setting the mark emits "activate"; only the user's clicks may reach the host.
  g_signal_handlers_block_by_func(found->second, reinterpret_cast<gpointer>(on_activate), this);
  gtk_check_menu_item_set_active(found->second, checked);
  g_signal_handlers_unblock_by_func(found->second, reinterpret_cast<gpointer>(on_activate), this);
}

// The indicator protocol has no tooltip; its title is what hosts show on hovering.
void Tray::set_tooltip(const std::string& text) {
  tooltip_ = text;
  if (indicator_ != nullptr) app_indicator_set_title(indicator_, tooltip_.c_str());
}

void Tray::set_icon(const Picture& picture) {
  std::string file = write_icon(icon_dir_, picture);
  // The same pixels give the same path, so setting an unchanged picture does nothing, and a failed
  // write leaves the old icon.
  if (file.empty() || file == icon_name_) return;
  icon_name_ = file;
  if (indicator_ != nullptr) app_indicator_set_icon_full(indicator_, icon_name_.c_str(), tooltip_.c_str());
}

// Passes only the id; for a check item the host isn't told the new mark.
void Tray::on_activate(GtkMenuItem* item, gpointer self) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemKey));
  if (id != nullptr) call_host(static_cast<Tray*>(self)->host_.on_tray_menu, std::string(id));
}

// libnotify must have been initialised before. The result tells whether the notification was
// handed over; the reason for a failure is dropped.
bool show_notification(const std::string& title, const std::string& body) {
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  bool shown = notify_notification_show(notification, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(notification);
  return shown;
}

// Returns at once; the answer comes later through on_pick_response.
void pick_paths(GtkWindow* parent, const PickRequest& request, Picked done) {
  GtkFileChooserAction action = request.kind == PickKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == PickKind::Files);
  if (!request.start_dir.empty()) gtk_file_chooser_set_current_folder(chooser, request.start_dir.c_str());
  // On the heap because the signal carries only a raw pointer. Either on_pick_response or
  // drop_open_picks() deletes it.
  auto* picked = new Picked(std::move(done));
  g_open_picks[dialog] = picked;
  g_signal_connect(dialog, "response", G_CALLBACK(on_pick_response), picked);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void drop_open_picks() {
  // Empties the shared map before anything is released, so the loop works on its own copy.
  auto open = std::exchange(g_open_picks, {});
  for (auto [dialog, picked] : open) {
    // Disconnected before hiding, so no response can reach a callback that is about to be deleted.
    g_signal_handlers_disconnect_by_data(dialog, picked);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
    delete picked;  // the waiting side sees its promise broken
  }
}

Status open_with_default(const std::string& target) {
  std::string uri = target;
  if (!target.empty() && target[0] == '/') {
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (file_uri == nullptr) return fail(take_error(error));
    uri = file_uri;
    g_free(file_uri);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return fail(take_error(error));
  return ok_status();
}

Status bind_shortcut(const std::string& accelerator, ShellHost& host) {
  static bool ready = false;
  // Must come before any other keybinder call and is done once per process; the plain flag relies
  // on main-thread use.
  if (!ready) keybinder_init();
  ready = true;
  if (!keybinder_supported()) return fail("이 화면에서는 전역 단축키를 쓸 수 없어요");
  if (!keybinder_bind(accelerator.c_str(), on_key, &host)) return fail("단축키를 등록하지 못했어요: " + accelerator);
  return ok_status();
}

}  // namespace tv::shell::gtk
