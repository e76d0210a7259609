// The web view of the window: the app origin's files, the injected page scripts, commands from
// the page with their replies, events to the page, the navigation rules, and files dropped from
// other programs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/file_drop.h"
#include "shell/gtk/gtk_shell.h"

namespace tv::shell::gtk {
namespace {

// Connects the page with the host through one WebKit view. Asset requests go through serve to the
// host and come back as a response or a 404. Page messages go through dispatch, which parses them
// and gives the host a Reply that may be called later from any thread; events travel the other way
// as scripts run in the page. Navigation is decided by the bridge rules. A file drop takes three
// signals in order, motion, drop and data, with dropping_ linking the last two.
constexpr const char* kRefused = "앱 화면에서 온 명령이 아니에요";

// A page request waiting for its reply; the toolkit objects are released on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::uint64_t id;
  // Atomic because copies of the Reply may be called from different threads; the first call wins.
  std::atomic<bool> answered{false};

  // Takes its own references, since the reply and context belong to the signal emission and the
  // host may answer after it has ended.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::uint64_t request)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), id(request) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // Captures the two pointers by value: a posted release runs after this struct is gone.
    auto release = [r = reply, c = context] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (on_main_thread()) release();
    else post_to_main(release);
  }

  // Must run on the main thread, which make_reply sees to. The text is passed with its length, so
  // it isn't cut at a zero byte.
  void send(const std::string& text) const {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_bytes_unref(bytes);
  }
};

Reply make_reply(std::uint64_t id, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Shared because the returned function has to be copyable and PendingReply isn't. The last copy
  // to go releases the toolkit objects.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), id);
  return [pending](CommandResult result) {
    // exchange returns the old value: the first call sees false and goes on, a second sees true
    // and is ignored.
    if (pending->answered.exchange(true)) return;
    // The text is built on the calling thread, so just the hand-over to WebKit waits for the main
    // loop.
    std::string text = bridge::reply_text(pending->id, result);
    auto send = [pending, text = std::move(text)] { pending->send(text); };
    if (on_main_thread()) send();
    else post_to_main(send);
  };
}

void delete_string(gpointer data) { delete static_cast<std::string*>(data); }

void respond(WebKitURISchemeRequest* request, Asset asset) {
  // The string lives on the heap so that its data pointer stays valid while WebKit reads the
  // stream; delete_string frees it with the last reference to the bytes. Only bytes is moved out,
  // so content_type and csp are still usable below.
  auto* body = new std::string(std::move(asset.bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), delete_string, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!asset.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", asset.csp.c_str());
  // The response takes ownership of the headers, which is why they aren't released with the other
  // objects below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers with an empty body, so a refused or unknown address still finishes its request instead
// of leaving the page waiting.
void respond_not_found(WebKitURISchemeRequest* request) {
  GInputStream* stream = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bridge::LinkClick link_click(WebKitNavigationAction* action, bool new_window) {
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  bridge::LinkClick click;
  click.uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  click.new_window = new_window;
  click.button = webkit_navigation_action_get_mouse_button(action);
  click.ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
  click.shift = (modifiers & GDK_SHIFT_MASK) != 0;
  click.alt_or_meta = (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  // Both tests are needed: a script can move the page without a user gesture, and a gesture can
  // start a navigation that isn't a link click.
  click.link_clicked = webkit_navigation_action_is_user_gesture(action) &&
                       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return click;
}

// A null world means the page's own script world. Scripts run at document start, before the page's
// own, and just in top frames whose address matches kAllow.
WebKitUserScript* top_frame_script(const char* source, const char* world) {
  static const char* const kAllow[] = {"tollvane://localhost/*", nullptr};
  if (world == nullptr) {
    return webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  }
  return webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, kAllow, nullptr);
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string(kUriListType); }

// Drags from other programs that carry URIs are the shell's: the web view would otherwise
// treat a dropped file as a page to open. Drags that start in the page stay the web view's.
bool shell_takes_drag(GdkDragContext* context) {
  // GTK knows the source widget just for drags begun in this program, so null means the drag came
  // from outside.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    // Atoms are interned, so equal names give equal pointers and no string comparison is needed.
    // The list belongs to the context and isn't freed.
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

GdkRGBA to_rgba(std::uint32_t rgba) {
  auto channel = [rgba](int shift) { return static_cast<double>((rgba >> shift) & 0xFFu) / 255.0; };
  return GdkRGBA{channel(24), channel(16), channel(8), channel(0)};
}

}  // namespace

WebView::WebView(const ShellConfig& config, ShellHost& host, bool gpu) : host_(host) {
  // The context and content manager can be set just while the view is being constructed, so the
  // scheme, scripts and message handler are registered first.
  WebKitWebContext* context = make_context(config);
  WebKitUserContentManager* content = make_content_manager();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  // Turns the floating reference into one this object owns, so the view outlives its removal from
  // the window. The view holds its own references to content and context, so the local ones are
  // dropped.
  g_object_ref_sink(view_);
  g_object_unref(content);
  g_object_unref(context);
  // Compositing runs on the GL, which without a GPU is Mesa's software one: there each frame's
  // composite costs several times the CPU's painting, so the CPU paints the page into one picture.
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Window tests read the page's console here: its errors and the loads the security policy refused.
  if (g_getenv("TOLLVANE_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
  }
  GdkRGBA background = to_rgba(config.background_rgba);
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  // Run before the web view's own drag handlers, which a handled signal skips.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
}

// The window may still hold the view after the unref, so handlers carrying this are disconnected
// first. The content manager is reached through the view and has to be handled while view_ is
// valid.
WebView::~WebView() {
  if (dropping_ != nullptr) g_object_unref(dropping_);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

// The caller owns the returned context. The data manager's local reference can go because the
// context keeps its own.
WebKitWebContext* WebView::make_context(const ShellConfig& config) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", config.web_data_dir.c_str(), "base-cache-directory",
      config.web_cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The scheme has to be registered before the first load, or WebKit couldn't resolve the app's
  // addresses.
  webkit_web_context_register_uri_scheme(context, bridge::kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, bridge::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bridge::kScheme);
  return context;
}

WebKitUserContentManager* WebView::make_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* page = top_frame_script(bridge::page_script(), nullptr);
  // The relay runs in a separate script world, and the message handler is registered in that world
  // alone, so the page's scripts can't post to it directly and have to go through the relay.
  WebKitUserScript* relay = top_frame_script(bridge::relay_script(), bridge::kScriptWorld);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(page);
  webkit_user_script_unref(relay);
  std::string signal = std::string("script-message-with-reply-received::") + bridge::kMessageHandler;
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::kMessageHandler,
                                                                          bridge::kScriptWorld);
  return content;
}

void WebView::load(const std::string& start_page) {
  // The slash is added here, so start_page is given without a leading one.
  std::string uri = std::string(kAppOrigin) + "/" + start_page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

// Runs in the page's own world and without a callback: a script error isn't reported to the
// caller.
void WebView::emit(const std::string& event, const std::string& payload_json) {
  std::string script = bridge::emit_script(event, payload_json);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebView::set_zoom(double factor) { webkit_web_view_set_zoom_level(view_, factor); }

void WebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WebView*>(self)->serve(request);
}

void WebView::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> asset;
  // An address outside the app, a host without serve_asset and an empty result all end in the same
  // 404.
  if (uri != nullptr && bridge::is_app_uri(uri) && host_.serve_asset) {
    asset = host_.serve_asset(webkit_uri_scheme_request_get_path(request));
  }
  if (asset) respond(request, std::move(*asset));
  else respond_not_found(request);
}

// TRUE tells WebKit the message was taken. The reply may still be open at that point, because
// make_reply keeps a reference.
gboolean WebView::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
  static_cast<WebView*>(self)->dispatch(value, reply);
  return TRUE;
}

void WebView::dispatch(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Tests the address the view shows now, so a message from a page outside the app is refused
  // before its content is parsed.
  const char* page = webkit_web_view_get_uri(view_);
  if (page == nullptr || !bridge::is_app_uri(page)) {
    webkit_script_message_reply_return_error_message(reply, kRefused);
    return;
  }
  // A message that isn't a string becomes empty text, and parse_command decides about that; g_free
  // accepts the null pointer.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // The result is used after text is freed, so it must hold its own copies of the strings.
  auto command = bridge::parse_command(text != nullptr ? text : "");
  g_free(text);
  if (!command) {
    // Without a parsed command there is no request id, so the error goes straight to WebKit's
    // reply instead of through make_reply.
    webkit_script_message_reply_return_error_message(reply, command.error().c_str());
    return;
  }
  Reply answer = make_reply(command->id, value, reply);
  if (!host_.handle_command) {
    // Goes through the normal reply path, so the page gets this failure in the same form as one
    // from the host.
    answer(CommandResult{false, "Command " + command->name + " not found"});
    return;
  }
  host_.handle_command(command->name, command->args_json, std::move(answer));
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Other decisions, such as those about a response, are left to WebKit's default by returning
  // FALSE.
  if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  bridge::LinkClick click =
      link_click(webkit_navigation_policy_decision_get_navigation_action(navigation), new_window);
  // A new window is never granted, even for an allowed address; it can at most be opened outside.
  if (!new_window && bridge::navigation_allowed(click.uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // The page has already been refused the navigation, and a failure to open the target is dropped.
  if (bridge::opens_outside(click)) (void)open_with_default(click.uri);
  return TRUE;
}

gboolean WebView::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
  return TRUE;  // the page's alert, confirm and prompt boxes are refused: nothing is shown
}

gboolean WebView::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // FALSE lets the web view's own handler run, which keeps drags inside the page working.
  if (!shell_takes_drag(context)) return FALSE;
  // Copy: the source keeps its files whatever happens here.
  bool copy = (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) != 0;
  // A source that offers no copy gets action 0, which refuses the drop. TRUE is still returned, so
  // the web view doesn't accept it instead.
  gdk_drag_status(context, copy ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean WebView::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  if (!shell_takes_drag(context)) return FALSE;
  auto* view = static_cast<WebView*>(self);
  // One drop is tracked at a time: a new one replaces a drop whose data hasn't arrived.
  if (view->dropping_ != nullptr) g_object_unref(view->dropping_);
  // Set before the data is requested, because on_drag_data recognises its drop by this pointer.
  // The reference keeps the context alive until then.
  view->dropping_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void WebView::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer self) {
  auto* view = static_cast<WebView*>(self);
  // Data for another context or type isn't this drop's and goes on to the web view's handler.
  if (context != view->dropping_ || gtk_selection_data_get_target(data) != uri_list_atom()) return;
  // This signal has no return value to mark it as handled, so the emission is stopped by name.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  view->take_dropped_files(context, data, time);
}

void WebView::take_dropped_files(GdkDragContext* context, GtkSelectionData* data, guint time) {
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint length = gtk_selection_data_get_length(data);
  std::vector<std::string> paths;
  // GTK reports a failed transfer with a negative length, which has to be caught before the cast
  // to size_t turns it into a huge number.
  if (bytes != nullptr && length > 0) {
    paths = dropped_paths(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  }
  if (!paths.empty()) emit(kFileDropEvent, file_drop_payload(paths));
  // Success is reported just if at least one path was found. The FALSE says the source must not
  // delete its files.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  // Released last, since context is this same object and gtk_drag_finish still needs it.
  g_object_unref(dropping_);
  dropping_ = nullptr;
}

}  // namespace tv::shell::gtk
