// The program's view of the desktop: windows found by label, monitors, the
// cursor, events to pages and the way out. The GTK shell implements it; tests
// implement it with a fake, so every rule above it runs without a display.
#pragma once

#include "shell/platform/activation.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace volcet {

using Json = nlohmann::json;

// A failure whose text is what the calling page sees.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs one step of a routine whose steps each ignore their own failure.
template <typename F>
void ignoring_failure(F step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// Logical points: physical pixels divided by the scale factor.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
    bool contains(Point p) const {
        return p.x >= origin.x && p.y >= origin.y && p.x < origin.x + size.width &&
               p.y < origin.y + size.height;
    }
};

struct Monitor {
    Rect area;          // whole monitor, logical points
    double scale = 1;   // physical pixels per logical point
    bool operator==(const Monitor&) const = default;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual void show() = 0;
    // Shows and raises the window without giving it the keyboard focus.
    virtual void show_without_focus() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    // Presents the window and gives it the keyboard focus.
    virtual void focus() = 0;
    virtual bool is_visible() const = 0;

    virtual Point position() const = 0;  // outer top-left corner
    virtual void move_to(Point) = 0;
    virtual Size size() const = 0;       // inner size
    virtual void resize(Size) = 0;
    virtual void set_always_on_top(bool) = 0;
    // Whether the window system may give this window the keyboard focus.
    virtual void set_accepts_focus(bool) = 0;
    virtual double scale_factor() const = 0;
    // The monitor the window is on; none when the window system cannot tell.
    virtual std::optional<Monitor> current_monitor() const { return std::nullopt; }
    // Size with the window manager's frame, when the window has one.
    virtual Size outer_size() const { return size(); }

    // Sends a named event to the page of this window; failures are dropped.
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    virtual Window* window(std::string_view label) = 0;
    virtual std::vector<Window*> windows() = 0;

    virtual std::vector<Monitor> monitors() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    // Logical position of the pointer, by the primary monitor's scale.
    virtual std::optional<Point> cursor_position() const = 0;

    // Every window gets the event; a window that fails does not stop the rest.
    void emit_all(std::string_view event, const Json& payload) {
        for (Window* w : windows()) {
            try {
                w->emit(event, payload);
            } catch (const std::exception&) {
            }
        }
    }
    // Ends the event loop; the process exits with this status.
    virtual void quit(int status) = 0;
    // This process stops being the running instance of the app, so a process
    // started now takes over (the relaunch); and takes it back.
    virtual void release_instance() {}
    virtual void reclaim_instance() {}

    // The application's configuration folder; none when it cannot be named.
    virtual std::optional<std::filesystem::path> config_folder() const { return std::nullopt; }
    // Which application is frontmost; none when the desktop cannot tell.
    virtual Activation* activation() { return nullptr; }
};

}  // namespace volcet
