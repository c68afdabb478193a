// Stands in for the desktop's idle-time services on the session bus, for
// tests: `volcet-idle-service mutter MS`, `volcet-idle-service screensaver S`,
// or `volcet-idle-service mutter-silent` (takes the call and never answers).
// Prints "ready" once the name is held.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Set once from the first argument and read by every call. "mutter-silent" also counts as a Mutter
// mode because it starts with "mutter".
std::string mode;
// Parsed in base 10 from the second argument and stays 0 without one. The ScreenSaver reply keeps
// only the low 32 bits, so 4294967297 is answered as 1.
guint64 value = 0;

// Answers every call on the registered object alike, whatever the method name. Mutter modes reply
// with a 64-bit "t"; any other mode replies with a 32-bit "u".
void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
    if (mode == "mutter-silent") {
        // The extra reference keeps the invocation alive without a reply, so the caller waits
        // until its own time-out ends the call.
        g_object_ref(invocation);  // kept unanswered
        return;
    }
    if (mode == "mutter")
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", value));
    else
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(value)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    mode = argv[1];
    if (argc > 2) value = std::strtoull(argv[2], nullptr, 10);
    // rfind at position 0 is a prefix test. "mutter" and "mutter-silent" pick the Mutter name,
    // path and interface, and every other mode, unknown ones included, picks ScreenSaver.
    bool mutter = mode.rfind("mutter", 0) == 0;
    const char* name = mutter ? "org.gnome.Mutter.IdleMonitor" : "org.freedesktop.ScreenSaver";
    const char* path = mutter ? "/org/gnome/Mutter/IdleMonitor/Core" : "/org/freedesktop/ScreenSaver";
    std::string xml = mutter ? "<node><interface name='org.gnome.Mutter.IdleMonitor'><method name='GetIdletime'>"
                               "<arg type='t' direction='out'/></method></interface></node>"
                             : "<node><interface name='org.freedesktop.ScreenSaver'><method name='GetSessionIdleTime'>"
                               "<arg type='u' direction='out'/></method></interface></node>";
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 1;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    // Only method calls are handled; the property slots are empty.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, path, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    // The object is registered before the name is requested, so a client that sees the name appear
    // can call at once.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 code = 0;
    if (r) g_variant_get(r, "(u)", &code);
    // No reply, or any code other than 1, exits with 1 before "ready" is printed, so a test
    // waiting for that line sees the process end instead.
    if (code != 1) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    // Serves calls until the process is killed; the loop is never quit.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
