// The system-wide idle time: seconds since the last input event of any kind
// (key, pointer, button, scroll), from any application.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace volcet {

class IdleTime {
public:
    virtual ~IdleTime() = default;
    // The raw reading; none when the desktop cannot tell.
    virtual std::optional<double> seconds() = 0;
};

// What a page is told: the reading, fraction included, when it is finite and
// not negative; 0 otherwise, and 0 when there is no reading.
double idle_answer(std::optional<double> reading);

// The X11 screen-saver extension's idle counter, on GDK's display.
class X11IdleTime final : public IdleTime {
public:
    std::optional<double> seconds() override;
};

// What one seat's idle notification has said, in monotonic seconds.
struct IdleStamps {
    double created = 0;           // when the notification was asked for
    std::optional<double> idled;  // the last "idled"; none once "resumed" follows it
};

// The seconds since the last input, from the seats' notifications with the
// given time-out: the least over the seats; none without a seat.
std::optional<double> idle_since_input(const std::vector<IdleStamps>& seats, double timeout_s, double now);

// The compositor's idle notifications (ext_idle_notifier_v1), over a
// connection of our own to $WAYLAND_DISPLAY, read on the GLib main loop.
// No reading until the notifications exist, and none for good once the
// connection hangs up or fails. Never blocks.
class WaylandIdleTime final : public IdleTime {
public:
    WaylandIdleTime();
    ~WaylandIdleTime() override;
    std::optional<double> seconds() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace volcet

namespace volcet {

// True under a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE
// "wayland"): XWayland's counter sees only input to X11 windows there.
bool is_wayland_session(const char* wayland_display, const char* session_type);

// Mutter's IdleMonitor over the session bus, for Wayland sessions. The
// ScreenSaver service is not asked: its unit differs between desktops and
// under Wayland it may answer 0. Each call is bounded to about a second and
// never blocks.
class DesktopIdleTime {
public:
    // `done` runs on the main thread, once: the seconds, or none when Mutter
    // did not answer.
    void seconds(std::function<void(std::optional<double>)> done);
};

}  // namespace volcet
