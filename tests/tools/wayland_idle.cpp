// Stands in for a Wayland compositor's idle notifications, for tests:
// `volcet-wayland-idle [--no-notifier] SOCKET` listens on the socket path
// SOCKET (a client takes it as WAYLAND_DISPLAY) and offers a seat and, unless
// told otherwise, ext_idle_notifier_v1. The person starts at the machine.
// Lines on standard input drive it:
//   idle   the person stops now: each notification idles its time-out later
//   input  the person is back and stays: idle notifications are resumed
//   close  every client is disconnected (the socket stays open)
// Prints "ready" once listening, then "ok" once each line is handled.
#include "ext-idle-notify-v1-server-protocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

namespace {

struct Notification {
    wl_resource* resource;
    uint32_t timeout_ms;
    wl_event_source* timer;
    bool idle = false;
};

wl_display* display;
std::list<Notification> notifications;
bool away = false;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void arm(Notification& n) { wl_event_source_timer_update(n.timer, static_cast<int>(std::max(n.timeout_ms, 1u))); }

int on_timeout(void* p) {
    auto* n = static_cast<Notification*>(p);
    n->idle = true;
    ext_idle_notification_v1_send_idled(n->resource);
    return 0;
}

void input() {
    away = false;
    for (Notification& n : notifications) {
        wl_event_source_timer_update(n.timer, 0);
        if (n.idle) ext_idle_notification_v1_send_resumed(n.resource);
        n.idle = false;
    }
}

void destroy_resource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

void notification_gone(wl_resource* resource) {
    notifications.remove_if([resource](Notification& n) {
        if (n.resource != resource) return false;
        wl_event_source_remove(n.timer);
        return true;
    });
}

const struct ext_idle_notification_v1_interface notification_impl = {destroy_resource};

void get_idle_notification(wl_client* client, wl_resource* notifier, uint32_t id, uint32_t timeout, wl_resource*) {
    wl_resource* r = wl_resource_create(client, &ext_idle_notification_v1_interface, wl_resource_get_version(notifier), id);
    if (!r) return wl_client_post_no_memory(client);
    Notification& n = notifications.emplace_back(Notification{r, timeout, nullptr});
    n.timer = wl_event_loop_add_timer(wl_display_get_event_loop(display), on_timeout, &n);
    wl_resource_set_implementation(r, &notification_impl, nullptr, notification_gone);
    // The time-out counts from the notification's making.
    if (away) arm(n);
}

const struct ext_idle_notifier_v1_interface notifier_impl = {destroy_resource, get_idle_notification};

void bind_notifier(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* r = wl_resource_create(client, &ext_idle_notifier_v1_interface, static_cast<int>(version), id);
    if (!r) return wl_client_post_no_memory(client);
    wl_resource_set_implementation(r, &notifier_impl, nullptr, nullptr);
}

// The seat's devices are never asked for: its requests do nothing.
void no_device(wl_client*, wl_resource*, uint32_t) {}
const struct wl_seat_interface seat_impl = {no_device, no_device, no_device, destroy_resource};

void bind_seat(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* r = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    if (!r) return wl_client_post_no_memory(client);
    wl_resource_set_implementation(r, &seat_impl, nullptr, nullptr);
}

std::string pending;

int on_stdin(int fd, uint32_t, void*) {
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        wl_display_terminate(display);
        return 0;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::string line = pending.substr(0, end);
        if (line == "idle") {
            input();
            away = true;
            for (Notification& n : notifications) arm(n);
        } else if (line == "input") {
            input();
        } else if (line == "close") {
            wl_display_destroy_clients(display);
        } else {
            say("unknown");
            continue;
        }
        wl_display_flush_clients(display);
        say("ok");
    }
    return 0;
}

int listen_on(const char* path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) return -1;
    std::strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 16) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    bool notifier = true;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-notifier") == 0) notifier = false;
        else path = argv[i];
    }
    if (!path) return 2;
    display = wl_display_create();
    int fd = listen_on(path);
    if (!display || fd < 0 || wl_display_add_socket_fd(display, fd) < 0) return 1;
    wl_global_create(display, &wl_seat_interface, 1, nullptr, bind_seat);
    if (notifier) wl_global_create(display, &ext_idle_notifier_v1_interface, 1, nullptr, bind_notifier);
    wl_event_loop_add_fd(wl_display_get_event_loop(display), STDIN_FILENO, WL_EVENT_READABLE, on_stdin, nullptr);
    say("ready");
    wl_display_run(display);
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
    unlink(path);
}
