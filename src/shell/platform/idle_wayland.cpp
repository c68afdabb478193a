/*
 * Reads idle time from a private Wayland connection without blocking. Registry events bind each
 * seat and the first idle notifier, and the sync answer marks the initial globals as known.
 * watch_seats then asks for one notification per seat with a 1 s time-out, whose idled and resumed
 * events stamp that seat. seconds pumps the socket and hands the stamps to idle_since_input. Any
 * pump error closes the connection and sets failed, so every later reading is none.
 */
#include "shell/platform/idle.h"

#include "ext-idle-notify-v1-client-protocol.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <list>

namespace volcet {
namespace {

// Short, so an "idled" tells the last input to within a second; while not
// idle the reading is 0, at most this much under.
constexpr uint32_t kTimeoutMs = 1000;

double monotonic_seconds() { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

}  // namespace

struct WaylandIdleTime::Connection {
    struct Seat {
        uint32_t name;
        wl_seat* seat;
        ext_idle_notification_v1* notification = nullptr;
        IdleStamps stamps;
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    ext_idle_notifier_v1* notifier = nullptr;
    std::list<Seat> seats;  // the listeners hold their addresses
    // Set by the sync answer; before it the seat list may be incomplete, so no reading is given.
    bool bound = false;
    bool failed = false;
    guint watch = 0;

    Connection() {
        // A null name connects to $WAYLAND_DISPLAY, or to wayland-0 when it is unset.
        display = wl_display_connect(nullptr);
        if (!display) {
            failed = true;
            return;
        }
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &kRegistryListener, this);
        // The globals come before the sync's answer: no blocking round trip.
        wl_callback_add_listener(wl_display_sync(display), &kSyncListener, this);
        // HUP and ERR wake the watch too, so a hang-up reaches pump, where the read fails.
        watch = g_unix_fd_add(wl_display_get_fd(display), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              on_readable, this);
        pump();
    }

    ~Connection() { close(); }

    std::optional<double> seconds() {
        if (failed) return std::nullopt;
        pump();  // what the compositor has sent by now, a hang-up included
        if (failed || !bound) return std::nullopt;
        std::vector<IdleStamps> stamps;
        for (const Seat& s : seats)
            if (s.notification) stamps.push_back(s.stamps);
        return idle_since_input(stamps, kTimeoutMs / 1000.0, monotonic_seconds());
    }

    // Reads and handles whatever waits on the socket, and sends what is
    // queued, without ever blocking. Any failure ends the connection for good.
    void pump() {
        if (failed) return;
        const int fd = wl_display_get_fd(display);
        for (;;) {
            // prepare_read is nonzero while events are already queued; libwayland's read protocol
            // requires dispatching those before reading.
            while (wl_display_prepare_read(display) != 0)
                if (wl_display_dispatch_pending(display) < 0) return fail();
            pollfd p{fd, POLLIN, 0};
            // A zero poll time-out: with nothing to read now, or on a poll error, the loop ends
            // and the prepared read must be cancelled.
            if (poll(&p, 1, 0) <= 0) {
                wl_display_cancel_read(display);
                break;
            }
            // A hang-up reads as the end of the stream: an error here.
            if (wl_display_read_events(display) < 0) return fail();
            if (wl_display_dispatch_pending(display) < 0) return fail();
        }
        // A full socket keeps the rest queued for the next pump.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) fail();
    }

    void fail() {
        failed = true;
        close();
    }

    void close() {
        // Removing the watch first stops on_readable from pumping a disconnected display.
        if (watch) g_source_remove(watch);
        watch = 0;
        if (!display) return;
        for (Seat& s : seats) {
            if (s.notification) ext_idle_notification_v1_destroy(s.notification);
            // Proxies are destroyed before the display they belong to is disconnected.
            wl_seat_destroy(s.seat);
        }
        seats.clear();
        if (notifier) ext_idle_notifier_v1_destroy(notifier);
        notifier = nullptr;
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        display = nullptr;
    }

    // One notification per seat, once the globals are known.
    void watch_seats() {
        if (!bound || !notifier) return;
        for (Seat& s : seats) {
            if (s.notification) continue;
            // The stamps start at the request time, which idle_since_input uses as the floor for
            // the first idled.
            s.notification = ext_idle_notifier_v1_get_idle_notification(notifier, kTimeoutMs, s.seat);
            ext_idle_notification_v1_add_listener(s.notification, &kNotificationListener, &s);
            s.stamps = IdleStamps{monotonic_seconds(), std::nullopt};
        }
    }

    static gboolean on_readable(gint, GIOCondition, gpointer p) {
        auto* c = static_cast<Connection*>(p);
        c->pump();
        // After a failure the connection is already closed; the source ends here with watch
        // cleared.
        if (!c->failed) return G_SOURCE_CONTINUE;
        c->watch = 0;
        return G_SOURCE_REMOVE;
    }

    static void on_global(void* p, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* c = static_cast<Connection*>(p);
        if (std::strcmp(interface, wl_seat_interface.name) == 0) {
            // Bound at version 1; the seat is needed only as the object a notification names.
            auto* seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            c->seats.push_back(Seat{name, seat, nullptr, {}});
        } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 && !c->notifier) {
            c->notifier =
                static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
        } else {
            return;
        }
        // Before the sync answer this does nothing; after it, a seat that appears later gets its
        // notification here.
        c->watch_seats();
    }

    static void on_global_remove(void* p, wl_registry*, uint32_t name) {
        auto* c = static_cast<Connection*>(p);
        // Dropping a removed seat also drops its stamps, so it no longer counts toward the least
        // idle time.
        c->seats.remove_if([name](Seat& s) {
            if (s.name != name) return false;
            if (s.notification) ext_idle_notification_v1_destroy(s.notification);
            wl_seat_destroy(s.seat);
            return true;
        });
    }

    static void on_synced(void* p, wl_callback* callback, uint32_t) {
        // The sync callback is single-use and is destroyed on its answer.
        wl_callback_destroy(callback);
        auto* c = static_cast<Connection*>(p);
        c->bound = true;
        c->watch_seats();
    }

    static void on_idled(void* p, ext_idle_notification_v1*) {
        // Each idled overwrites the last one; resumed clears it, so the seat reads as in use.
        static_cast<Seat*>(p)->stamps.idled = monotonic_seconds();
    }

    static void on_resumed(void* p, ext_idle_notification_v1*) { static_cast<Seat*>(p)->stamps.idled.reset(); }

    static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
    static constexpr wl_callback_listener kSyncListener = {on_synced};
    static constexpr ext_idle_notification_v1_listener kNotificationListener = {on_idled, on_resumed};
};

WaylandIdleTime::WaylandIdleTime() : connection_(std::make_unique<Connection>()) {}

WaylandIdleTime::~WaylandIdleTime() = default;

std::optional<double> WaylandIdleTime::seconds() { return connection_->seconds(); }

}  // namespace volcet
