#include "shell/platform/gobject_ptr.h"
#include "shell/platform/idle.h"

#include <gio/gio.h>

#include <cstring>
#include <memory>

namespace volcet {
namespace {

constexpr int kCallTimeoutMs = 1000;

using Done = std::function<void(std::optional<double>)>;

struct Source {
    const char* name;
    const char* path;
    const char* interface;
    const char* method;
    const char* reply;
    double seconds_per_unit;
};

// In order: the first that answers gives the reading.
constexpr Source kSources[] = {
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
     "GetIdletime", "(t)", 0.001},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
     "GetSessionIdleTime", "(u)", 1.0},
};

struct Query {
    GDBusConnection* bus;
    size_t next = 0;
    Done done;
};

void ask(std::unique_ptr<Query> q);

void on_reply(GObject* bus, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Query> q(static_cast<Query*>(p));
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
    GErrorPtr error(raw);
    const Source& source = kSources[q->next];
    if (reply) {
        double units = 0;
        if (std::strcmp(source.reply, "(t)") == 0) {
            guint64 v = 0;
            g_variant_get(reply.get(), "(t)", &v);
            units = static_cast<double>(v);
        } else {
            guint32 v = 0;
            g_variant_get(reply.get(), "(u)", &v);
            units = v;
        }
        q->done(units * source.seconds_per_unit);
        return;
    }
    ++q->next;
    ask(std::move(q));
}

void ask(std::unique_ptr<Query> q) {
    if (q->next >= std::size(kSources)) {
        q->done(std::nullopt);
        return;
    }
    const Source& s = kSources[q->next];
    GDBusConnection* bus = q->bus;
    g_dbus_connection_call(bus, s.name, s.path, s.interface, s.method, nullptr, G_VARIANT_TYPE(s.reply),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, on_reply, q.release());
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
    ask(std::make_unique<Query>(Query{bus, 0, std::move(done)}));
    g_object_unref(bus);  // the shared connection lives on; calls in flight hold it
}

}  // namespace volcet
