// A desktop notification service for the test bus: prints every notification it receives.
#include <gio/gio.h>

#include <cstdio>

namespace {

// The on_call handler relies on these argument lists: counting from 0, Notify's inputs are s, u,
// s, s, s, as, a{sv}, i, so its children 3 and 4 are both strings. Each reply tuple must also
// match the out arguments declared here.
constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
             GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // "&s" hands back a pointer into args instead of a copy, so neither string is freed and both
    // must be used before args goes.
    g_variant_get_child(args, 3, "&s", &summary);
    g_variant_get_child(args, 4, "&s", &body);
    std::printf("notification %s | %s\n", summary, body);
    // The main loop has no end, so without a flush a piped stdout would hold the line in its
    // buffer.
    std::fflush(stdout);
    // Each notification gets the same id, 1, whatever came before it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "sink", "tollvane", "1", "1.2"));
  } else {
    // CloseNotification lands here; it declares no out arguments, so a null value, which GDBus
    // sends as an empty tuple, is the right reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Runs once the bus connection exists and before the name is acquired, so the object can already
// answer when callers first see the name.
void on_bus(GDBusConnection* connection, const gchar*, gpointer node) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                    static_cast<GDBusNodeInfo*>(node)->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 nullptr, node, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
