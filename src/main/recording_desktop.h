// A desktop for tests: windows that record what is done to them, with no
// display behind them.
#pragma once

#include "shell/desktop.h"

#include <memory>
#include <string>
#include <vector>

namespace volcet::testing {

// A Window whose mutating calls are appended to steps before taking effect. fail makes each of
// them throw after recording, and fail_emit makes only emit throw, leaving events unchanged.
class RecordingWindow final : public Window {
public:
    explicit RecordingWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    // Unlike FakeWindow, show also clears minimized.
    void show() override { step("show"), visible = true, minimized = false; }
    void show_without_focus() override { step("show_without_focus"), visible = true; }
    void hide() override { step("hide"), visible = false; }
    void unminimize() override { step("unminimize"), minimized = false; }
    void focus() override { step("focus"), visible = true; }
    // Queries are never recorded and never throw.
    bool is_visible() const override { return visible; }
    Point position() const override { return at; }
    void move_to(Point p) override { step("move_to"), at = p; }
    Size size() const override { return inner; }
    void resize(Size s) override { step("resize"), inner = s; }
    // The flag is recorded as a step but not stored.
    void set_always_on_top(bool) override { step("set_always_on_top"); }
    void set_accepts_focus(bool) override { step("set_accepts_focus"); }
    double scale_factor() const override { return 1; }
    void emit(std::string_view event, const Json&) override {
        step("emit");
        // The step is recorded before the throw, so tests see the attempt; no event is stored.
        if (fail_emit) throw Failure("emit failed");
        events.emplace_back(event);
    }

    std::vector<std::string> steps;   // every operation, in order
    std::vector<std::string> events;  // events delivered to the page
    bool visible = true;
    bool minimized = false;
    Point at;
    Size inner{460, 760};
    bool fail = false;       // every operation throws (after being recorded)
    bool fail_emit = false;  // only emit throws

private:
    void step(const char* name) {
        steps.emplace_back(name);
        if (fail) throw Failure(std::string(name) + " failed");
    }
    std::string label_;
};

// A fixed two-window desktop: the panel first and visible, the widget second and hidden, one
// 1440×900 monitor that is also primary, and the cursor at the origin.
class RecordingDesktop final : public Desktop {
public:
    RecordingDesktop() {
        owned_.push_back(std::make_unique<RecordingWindow>("panel"));
        owned_.push_back(std::make_unique<RecordingWindow>("widget"));
        owned_[1]->visible = false;
    }
    // Precondition: the window must still exist; after remove_panel, panel() must not be called.
    RecordingWindow& panel() { return *static_cast<RecordingWindow*>(window("panel")); }
    RecordingWindow& widget() { return *static_cast<RecordingWindow*>(window("widget")); }
    // Relies on the panel being first in owned_, where the constructor puts it.
    void remove_panel() { owned_.erase(owned_.begin()); }

    Window* window(std::string_view label) override {
        // Linear search by label; the first match wins.
        for (auto& w : owned_)
            if (w->label() == label) return w.get();
        return nullptr;
    }
    std::vector<Window*> windows() override {
        std::vector<Window*> out;
        for (auto& w : owned_) out.push_back(w.get());
        return out;
    }
    std::vector<Monitor> monitors() const override { return {Monitor{{{0, 0}, {1440, 900}}, 1}}; }
    // The same single monitor that monitors() returns.
    std::optional<Monitor> primary_monitor() const override { return monitors().front(); }
    std::optional<Point> cursor_position() const override { return Point{0, 0}; }
    void quit(int status) override { quits.push_back(status); }

    std::vector<int> quits;

private:
    std::vector<std::unique_ptr<RecordingWindow>> owned_;
};

}  // namespace volcet::testing
