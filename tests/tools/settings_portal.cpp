// volcet-settings-portal: the desktop portal's Settings interface for tests,
// holding one setting, org.freedesktop.appearance color-scheme.
//   volcet-settings-portal [--value N] [--old]
// --value: the initial color-scheme (without it the key is absent, as on a
// desktop that never sets it); --old: a portal from before ReadOne, with Read
// only. One JSON request per line on standard input, one answer per line on
// standard output, "ok" in each; the first line says the name is owned:
//   {"op":"set","value":N}  stores N and emits SettingChanged
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

using Json = nlohmann::json;

namespace {

// The well-known name, object path, interface and the one namespace and key this portal knows.
constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// main fills the %s through g_strdup_printf with kReadOneXml, or with nothing for --old, so
// ReadOne exists only on the newer portal. A literal percent sign added here would have to be
// doubled.
constexpr const char* kXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    %s
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr const char* kReadOneXml = R"xml(
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>)xml";

// One instance lives in main and is handed to every callback as user data. An empty value means
// the key is absent. owned and lost record which name callback ran during the first loop run.
struct Portal {
    std::optional<guint32> value;
    bool old = false;
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
    bool owned = false;
    bool lost = false;
};

// ReadAll ignores its namespaces argument. It returns an empty dictionary when no value is held,
// else one namespace holding the one key. Read and ReadOne share the path after it.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer p) {
    auto* portal = static_cast<Portal*>(p);
    if (std::strcmp(method, "ReadAll") == 0) {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
        if (portal->value) {
            GVariantBuilder keys;
            g_variant_builder_init(&keys, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&keys, "{sv}", kKey, g_variant_new_uint32(*portal->value));
            g_variant_builder_add(&all, "{sa{sv}}", kNamespace, &keys);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
        return;
    }
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // Read and ReadOne both take (ss). The &s form borrows the strings from parameters, which
    // outlives this call.
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    // NotFound covers any other namespace or key, and also the right key while no value has been
    // set.
    if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0 || !portal->value) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    // With value 1, ReadOne answers (<uint32 1>) and Read answers (<<uint32 1>>).
    GVariant* value = g_variant_new_uint32(*portal->value);
    // Read has always wrapped the value in one more variant.
    if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// Only the version property is declared, so the name is not checked: 1 with --old, 2 otherwise.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer p) {
    return g_variant_new_uint32(static_cast<Portal*>(p)->old ? 1 : 2);
}

// "set" is the only op. A request without "value" stores 0 and announces 0.
Json handle(Portal& portal, const Json& request) {
    std::string op = request.value("op", "");
    if (op == "set") {
        auto value = request.value("value", 0u);
        portal.value = value;
        GError* error = nullptr;
        g_dbus_connection_emit_signal(portal.bus, nullptr, kPath, kInterface, "SettingChanged",
                                      g_variant_new("(ssv)", kNamespace, kKey, g_variant_new_uint32(value)), &error);
        // The flush makes sure the signal has left before "ok" is printed, so a test that reads
        // "ok" can expect the signal to be on the bus already.
        if (!error) g_dbus_connection_flush_sync(portal.bus, nullptr, &error);
        if (error) {
            Json answer{{"ok", false}, {"error", error->message}};
            g_error_free(error);
            return answer;
        }
        return {{"ok", true}};
    }
    return {{"ok", false}, {"error", "unknown op " + op}};
}

// Runs on readable, hang-up or error and reads one line. EOF or an error quits the second loop
// run, and main then releases everything.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer p) {
    auto* portal = static_cast<Portal*>(p);
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(portal->loop);
        return G_SOURCE_REMOVE;
    }
    // Other statuses, such as G_IO_STATUS_AGAIN, keep the watch and wait for more input.
    if (status != G_IO_STATUS_NORMAL || !line) return G_SOURCE_CONTINUE;
    // With exceptions off, bad input yields a discarded value. It is answered with "not JSON"
    // instead of ending the process.
    Json request = Json::parse(line, nullptr, false);
    g_free(line);
    Json answer = request.is_discarded() ? Json{{"ok", false}, {"error", "not JSON"}} : handle(*portal, request);
    // endl flushes, so the reader of the pipe gets each answer as soon as it is made.
    std::cout << answer.dump() << std::endl;
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Portal portal;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--old") {
            portal.old = true;
        } else if (arg == "--value" && i + 1 < argc) {
            // A trailing --value with no number after it falls through to the unknown-argument
            // branch and exits with 2.
            portal.value = static_cast<guint32>(std::stoul(argv[++i]));
        } else {
            std::fprintf(stderr, "volcet-settings-portal: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    GError* error = nullptr;
    portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!portal.bus) {
        std::fprintf(stderr, "volcet-settings-portal: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    gchar* xml = g_strdup_printf(kXml, portal.old ? "" : kReadOneXml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
    g_free(xml);
    if (!node) {
        std::fprintf(stderr, "volcet-settings-portal: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    // Only methods and the version getter are served; nothing can be set.
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    if (!g_dbus_connection_register_object(portal.bus, kPath, node->interfaces[0], &vtable, &portal, nullptr,
                                           &error)) {
        std::fprintf(stderr, "volcet-settings-portal: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    portal.loop = g_main_loop_new(nullptr, FALSE);
    // With DO_NOT_QUEUE, a name already held elsewhere runs the lost callback at once instead of
    // waiting in the queue.
    g_bus_own_name_on_connection(
        portal.bus, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer p) {
            auto* portal = static_cast<Portal*>(p);
            portal->owned = true;
            g_main_loop_quit(portal->loop);
        },
        [](GDBusConnection*, const gchar*, gpointer p) {
            auto* portal = static_cast<Portal*>(p);
            portal->lost = true;
            g_main_loop_quit(portal->loop);
        },
        &portal, nullptr);
    // This first run only waits for one of the two name callbacks, each of which quits it.
    g_main_loop_run(portal.loop);
    // The first output line, true only when the name was acquired and not lost since.
    std::cout << Json{{"ok", portal.owned && !portal.lost}}.dump() << std::endl;
    if (!portal.owned || portal.lost) return 1;

    // Descriptor 0 is standard input. The second loop run serves D-Bus calls and input lines
    // together until input closes.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &portal);
    g_main_loop_run(portal.loop);
    g_io_channel_unref(input);
    g_main_loop_unref(portal.loop);
    g_dbus_node_info_unref(node);
    g_object_unref(portal.bus);
    return 0;
}
