/*
 * Plays the panel side of the tray protocol for tests. SniHost opens a session-bus connection of
 * its own, exports a StatusNotifierWatcher object and name on it, records the services that
 * register, and calls items and their dbusmenu menus. Every wait goes through spin_until, which
 * turns the default main context, so watcher calls, name callbacks and asynchronous replies are
 * all dispatched on the calling thread. start_watcher must have succeeded before items can
 * register. registrations_ is filled by on_method and read by wait_registrations and the
 * RegisteredStatusNotifierItems property. call underlies every item and menu request, and
 * variant_to_json turns their replies into JSON.
 */
#include "sni_host.h"

#include <stdexcept>

namespace volcet::testing {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Only RegisterStatusNotifierItem has an effect in on_method, and StatusNotifierItemRegistered is
// the only signal ever emitted; the rest is declared so clients find the full interface.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

}  // namespace

// The deadline is in monotonic microseconds: 5000 ms adds 5,000,000. Iterating with TRUE blocks
// until some source is ready. The 10 ms timer makes sure that happens at least that often, so done
// and the deadline are rechecked even on a quiet bus. The final done() reports a condition met on
// the last iteration as success.
bool spin_until(const std::function<bool()>& done, int timeout_ms) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
    guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// Variants are unwrapped first, at any depth. Strings, object paths and signatures become JSON
// strings, and booleans and the numeric types map directly. A string-keyed dictionary becomes an
// object. Any other container becomes an array, so a byte array such as an "ay" becomes a list of
// numbers.
nlohmann::json variant_to_json(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        nlohmann::json out = variant_to_json(inner);
        g_variant_unref(inner);
        return out;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_SIGNATURE))
        return g_variant_get_string(value, nullptr);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) return g_variant_get_uint64(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(value);
    // This matches only dictionaries with string keys. A key that appears twice keeps the last
    // value.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{s*}"))) {
        nlohmann::json out = nlohmann::json::object();
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        while (GVariant* entry = g_variant_iter_next_value(&iter)) {
            GVariant* key = g_variant_get_child_value(entry, 0);
            GVariant* item = g_variant_get_child_value(entry, 1);
            out[g_variant_get_string(key, nullptr)] = variant_to_json(item);
            g_variant_unref(key);
            g_variant_unref(item);
            g_variant_unref(entry);
        }
        return out;
    }
    // Arrays, tuples, maybes and dictionaries with non-string keys all land here. The tuple (10,
    // 20) becomes [10,20], and an entry keyed by an integer becomes [key,value].
    if (g_variant_is_container(value)) {
        nlohmann::json out = nlohmann::json::array();
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        while (GVariant* child = g_variant_iter_next_value(&iter)) {
            out.push_back(variant_to_json(child));
            g_variant_unref(child);
        }
        return out;
    }
    // Basic types not listed above, such as int16, uint16 and handles, become null.
    return nullptr;
}

// new_for_address_sync makes a connection of this object's own, not the process-wide shared one.
// Closing it in the destructor therefore leaves any other bus user connected. The message-bus flag
// makes it register with the bus and get a unique name.
SniHost::SniHost() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) throw std::runtime_error("no DBUS_SESSION_BUS_ADDRESS");
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot reach the session bus: " + text);
    }
}

// The watcher is stopped first so the name release and unregistration go out while the connection
// is still open.
SniHost::~SniHost() {
    stop_watcher();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

// Each step runs only while its id is zero, so a second call registers nothing new and just waits
// on owned_. The interface data is unreferenced right after registration, which holds what it
// needs itself.
bool SniHost::start_watcher(int timeout_ms) {
    if (!object_id_) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&SniHost::on_method, &SniHost::on_get_property, nullptr, {}};
        object_id_ = g_dbus_connection_register_object(bus_, kWatcherPath, node->interfaces[0], &vtable, this, nullptr,
                                                       nullptr);
        g_dbus_node_info_unref(node);
    }
    if (!name_id_) {
        // The acquired callback sets the flag and the lost callback clears it. Under DO_NOT_QUEUE
        // another holder means a loss, and the wait below then runs its full time and returns
        // false.
        owned_ = false;
        name_id_ = g_bus_own_name_on_connection(
            bus_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, const char*, gpointer self) { static_cast<SniHost*>(self)->owned_ = true; },
            [](GDBusConnection*, const char*, gpointer self) { static_cast<SniHost*>(self)->owned_ = false; }, this,
            nullptr);
    }
    return spin_until([this] { return owned_; }, timeout_ms);
}

// Every step checks its id, so a second call, or one made before start_watcher, only flushes. The
// flush sends the release out before returning, so a test can see the name gone right away.
void SniHost::stop_watcher() {
    if (name_id_) g_bus_unown_name(name_id_);
    name_id_ = 0;
    owned_ = false;
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    object_id_ = 0;
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// The service argument is recorded as sent, and a repeated registration is appended again. The
// signal carries the sender's unique name joined to the watcher path, as in
// ":1.42/StatusNotifierWatcher". Every other method gets the same empty reply.
void SniHost::on_method(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* host = static_cast<SniHost*>(self);
    std::string_view name = method;
    if (name == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        host->registrations_.emplace_back(service);
        g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", (std::string(sender) + kWatcherPath).c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Any property other than the two named ones is answered as RegisteredStatusNotifierItems: the
// recorded services in arrival order.
GVariant* SniHost::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                   GError**, gpointer self) {
    auto* host = static_cast<SniHost*>(self);
    std::string_view name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& r : host->registrations_) g_variant_builder_add(&items, "s", r.c_str());
    return g_variant_builder_end(&items);
}

// A count of 0 is already met and returns true without waiting.
bool SniHost::wait_registrations(std::size_t count, int timeout_ms) {
    return spin_until([&] { return registrations_.size() >= count; }, timeout_ms);
}

// NO_AUTO_START makes a call to a service that is not running fail instead of starting it. No
// reply type is given, so any reply is accepted. Result lives on the heap because the callback may
// run after this returns. A returned reply belongs to the caller, who must unref it.
GVariant* SniHost::call(const std::string& service, const std::string& path, const std::string& interface,
                        const std::string& method, GVariant* parameters, std::string* error, int timeout_ms) {
    struct Result {
        bool done = false;
        GVariant* reply = nullptr;
        std::string error;
    };
    auto* result = new Result;
    g_dbus_connection_call(
        bus_, service.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer p) {
            auto* r = static_cast<Result*>(p);
            GError* e = nullptr;
            r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
            if (e) {
                r->error = e->message;
                g_error_free(e);
            }
            r->done = true;
        },
        result);
    // The call's own time-out ends it; the spin only has to outlast it.
    if (!spin_until([&] { return result->done; }, timeout_ms + 5000)) {
        if (error) *error = "no answer";
        return nullptr;  // the late callback still has its result to write to
    }
    std::unique_ptr<Result> owned(result);
    if (error) *error = owned->error;
    return owned->reply;
}

// GetAll replies with (a{sv}); child 0 is the dictionary of properties.
std::optional<nlohmann::json> SniHost::item_properties(const std::string& service, std::string* error) {
    std::string text;
    GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"), &text);
    if (error) *error = text;
    if (!reply) return std::nullopt;
    GVariant* dict = g_variant_get_child_value(reply, 0);
    nlohmann::json out = variant_to_json(dict);
    g_variant_unref(dict);
    g_variant_unref(reply);
    // The structured properties, named.
    if (out.contains("IconPixmap")) {
        nlohmann::json pixmaps = nlohmann::json::array();
        for (const auto& p : out["IconPixmap"])
            pixmaps.push_back({{"width", p[0]}, {"height", p[1]}, {"argb", p[2]}});
        out["IconPixmap"] = pixmaps;
    }
    if (out.contains("ToolTip") && out["ToolTip"].is_array() && out["ToolTip"].size() == 4) {
        // The tooltip is copied because the assignment below replaces the value it is read from.
        const auto t = out["ToolTip"];
        out["ToolTip"] = {{"icon", t[0]}, {"pixmaps", t[1]}, {"title", t[2]}, {"text", t[3]}};
    }
    return out;
}

// Scroll sends a delta of 1 and "vertical". Any other name is sent with x and y of 10 and 10, and
// the item itself answers an error for a method it does not have.
bool SniHost::item_method(const std::string& service, const std::string& method, std::string* error) {
    GVariant* parameters = method == "Scroll" ? g_variant_new("(is)", 1, "vertical") : g_variant_new("(ii)", 10, 10);
    std::string text;
    GVariant* reply = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, parameters, &text);
    if (error) *error = text;
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// Returns an empty string when the name has no owner or the call fails; the error text is dropped.
std::string SniHost::name_owner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           g_variant_new("(s)", name.c_str()), nullptr);
    if (!reply) return {};
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(reply);
    return out;
}

// Asks for the whole layout from id 0 with depth -1 and no property filter, retrying about every
// 50 ms until a reply arrives. The deadline is checked only between calls, each of which has its
// own ten-second limit.
std::optional<std::vector<MenuEntry>> SniHost::menu_layout(const std::string& service, const std::string& path,
                                                           std::string* error, int timeout_ms) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
    std::string text;
    GVariant* reply = nullptr;
    for (;;) {
        const char* none[] = {nullptr};
        reply = call(service, path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none),
                     &text);
        if (reply || g_get_monotonic_time() > end) break;
        // The condition is never met, so this simply waits 50 ms while still dispatching bus
        // traffic.
        spin_until([] { return false; }, 50);  // not exported yet
    }
    if (error) *error = text;
    if (!reply) return std::nullopt;
    std::vector<MenuEntry> entries;
    // The reply is (u(ia{sv}av)). Child 1 is the root node, whose child 2 is its children, each a
    // boxed (ia{sv}av). Only the top level is kept, and each entry's own children are just
    // counted.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* id = g_variant_get_child_value(child, 0);
        GVariant* props = g_variant_get_child_value(child, 1);
        GVariant* grandchildren = g_variant_get_child_value(child, 2);
        entries.push_back({g_variant_get_int32(id), variant_to_json(props),
                           static_cast<int>(g_variant_n_children(grandchildren))});
        g_variant_unref(grandchildren);
        g_variant_unref(props);
        g_variant_unref(id);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

// Sends the event "clicked" for the id, with an int32 0 as data and a timestamp of 0.
bool SniHost::menu_click(const std::string& service, const std::string& path, int id, std::string* error) {
    std::string text;
    GVariant* reply =
        call(service, path, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), static_cast<guint32>(0)), &text);
    if (error) *error = text;
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace volcet::testing
