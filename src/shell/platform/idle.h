// The system-wide idle time: seconds since the last input event of any kind
// (key, pointer, button, scroll), from any application.
#pragma once

#include <functional>
#include <optional>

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

}  // namespace volcet

namespace volcet {

// True under a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE
// "wayland"): XWayland's counter sees only input to X11 windows there.
bool is_wayland_session(const char* wayland_display, const char* session_type);

// The desktop's own idle time over the session bus, for Wayland sessions:
// Mutter's IdleMonitor (milliseconds), else the ScreenSaver service
// (seconds). Each call is bounded to about a second and never blocks.
class DesktopIdleTime {
public:
    // `done` runs on the main thread, once: the seconds, or none when no
    // source answered.
    void seconds(std::function<void(std::optional<double>)> done);
};

}  // namespace volcet
