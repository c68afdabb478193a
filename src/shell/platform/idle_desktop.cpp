/*
 * Asks Mutter's IdleMonitor for the idle time over D-Bus and reports it to a callback. seconds
 * moves the callback onto the heap and passes it through the async call; on_reply takes it back
 * and runs it once. It receives the milliseconds as seconds, or none on any failure, a timeout
 * included.
 */
#include "shell/platform/gobject_ptr.h"
#include "shell/platform/idle.h"

#include <gio/gio.h>

#include <cstring>
#include <memory>

namespace volcet {
namespace {

constexpr int kCallTimeoutMs = 1000;

using Done = std::function<void(std::optional<double>)>;

void on_reply(GObject* bus, GAsyncResult* result, gpointer p) {
    // Taking ownership first frees the callback on every return path.
    std::unique_ptr<Done> done(static_cast<Done*>(p));
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
    GErrorPtr error(raw);
    if (!reply) {
        (*done)(std::nullopt);
        return;
    }
    guint64 ms = 0;
    // The call fixed the reply type to (t), so any reply reaching here has that shape; 1500 ms
    // becomes 1.5.
    g_variant_get(reply.get(), "(t)", &ms);
    (*done)(static_cast<double>(ms) / 1000.0);
}

}  // namespace

bool is_wayland_session(const char* wayland_display, const char* session_type) {
    return (wayland_display && *wayland_display) || (session_type && std::strcmp(session_type, "wayland") == 0);
}

void DesktopIdleTime::seconds(Done done) {
    // The bus connection is shared and made once; without it there is no source.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        done(std::nullopt);
        return;
    }
    g_dbus_connection_call(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                           "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, on_reply,
                           new Done(std::move(done)));
    g_object_unref(bus);  // the shared connection lives on; calls in flight hold it
}

}  // namespace volcet
