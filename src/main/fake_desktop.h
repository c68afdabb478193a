// A desktop without a display, for the rules' tests: windows record what was
// done to them, monitors and cursor are set by the test.
#pragma once

#include "shell/desktop.h"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace volcet::testing {

// A Window that does no display work. Each mutating call is recorded in calls and updates a public
// field that tests read or preset. fail_all and fail_only make chosen calls throw Failure.
class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    // The comma operator runs call first, so when it throws the state change is skipped while the
    // attempt stays recorded.
    void show() override { call("show"), visible = true; }
    void show_without_focus() override { call("show_without_focus"), visible = true; }
    void hide() override { call("hide"), visible = false; }
    void unminimize() override { call("unminimize"), minimized = false; }
    void focus() override { call("focus"), visible = true; }
    // Queries are not recorded in calls. Only fail_only can make is_visible, size or
    // current_monitor throw; fail_all does not affect them.
    bool is_visible() const override {
        if (fail_only == "is_visible") throw Failure("is_visible failed");
        return visible;
    }
    Point position() const override { return pos; }
    // Every successful move is appended to moves, so tests can check the positions without reading
    // calls.
    void move_to(Point p) override { call("move_to"), pos = p, moves.push_back(p); }
    Size size() const override {
        if (fail_only == "size") throw Failure("size failed");
        return sz;
    }
    void resize(Size s) override { call("resize"), sz = s; }
    void set_always_on_top(bool on) override { call("set_always_on_top"), on_top = on; }
    void set_accepts_focus(bool on) override { call("set_accepts_focus"), accepts_focus = on; }
    double scale_factor() const override { return 1; }
    std::optional<Monitor> current_monitor() const override {
        if (fail_only == "current_monitor") throw Failure("current_monitor failed");
        return monitor;
    }
    // The payload is discarded; only the event name is kept.
    void emit(std::string_view event, const Json&) override { call("emit"), events.emplace_back(event); }

    bool visible = false;
    bool minimized = false;
    bool on_top = false;
    bool accepts_focus = false;
    Point pos;
    Size sz{508, 96};
    std::optional<Monitor> monitor;
    std::vector<Point> moves;
    std::vector<std::string> calls;   // every operation, in order, failed ones too
    std::vector<std::string> events;  // events delivered to the page
    std::string fail_only;            // this one operation throws
    bool fail_all = false;            // every recorded operation throws

private:
    // Recorded first, so a failed attempt still shows in `calls`.
    void call(const char* op) {
        calls.emplace_back(op);
        if (fail_all || fail_only == op) throw Failure(std::string(op) + " failed");
    }
    std::string label_;
};

// Keeps the handler given to watch so a test can invoke it directly. exists reports the windows in
// alive, and activate only records the window.
class FakeActivation final : public Activation {
public:
    void watch(std::function<void(const ActivatedApp&)> h) override { handler = std::move(h); }
    bool ours_active() const override { return ours; }
    bool exists(ForeignWindow w) const override { return alive.count(w) != 0; }
    void activate(ForeignWindow w) override { activated.push_back(w); }

    std::function<void(const ActivatedApp&)> handler;
    bool ours = true;
    std::set<ForeignWindow> alive;
    std::vector<ForeignWindow> activated;
};

class FakeDesktop final : public Desktop {
public:
    // As the app starts: the panel shown, the widget hidden, one screen.
    FakeDesktop() {
        add("panel").visible = true;
        add("widget");
    }
    // Adding an existing label replaces that window and destroys the old one, so references
    // returned earlier for it become invalid.
    FakeWindow& add(const std::string& label) {
        auto w = std::make_unique<FakeWindow>(label);
        FakeWindow& ref = *w;
        owned_[label] = std::move(w);
        return ref;
    }
    // After removal, window() returns null for that label, while widget() and panel() throw
    // std::out_of_range from map::at.
    void remove(const std::string& label) { owned_.erase(label); }
    FakeWindow& widget() { return *owned_.at("widget"); }
    FakeWindow& panel() { return *owned_.at("panel"); }

    Window* window(std::string_view label) override {
        auto it = owned_.find(std::string(label));
        return it == owned_.end() ? nullptr : it->second.get();
    }
    // Windows come out in the map's label order, not in the order they were added.
    std::vector<Window*> windows() override {
        std::vector<Window*> out;
        for (auto& [_, w] : owned_) out.push_back(w.get());
        return out;
    }
    std::vector<Monitor> monitors() const override { return screens; }
    std::optional<Monitor> primary_monitor() const override { return primary; }
    std::optional<Point> cursor_position() const override { return cursor; }
    // Records the status instead of ending the process.
    void quit(int status) override { quits.push_back(status); }
    void release_instance() override { instance_steps.push_back("release"); }
    void reclaim_instance() override { instance_steps.push_back("reclaim"); }
    std::optional<std::filesystem::path> config_folder() const override { return folder; }
    // Tests set has_activation to false to present a desktop with no activation support.
    Activation* activation() override { return has_activation ? &fake_activation : nullptr; }

    std::vector<Monitor> screens{Monitor{{{0, 0}, {1440, 900}}, 1}};
    // Initialised from screens, which is declared above it and so is already built; tests may set
    // it to another monitor or to none.
    std::optional<Monitor> primary = screens.front();
    std::optional<Point> cursor;
    std::vector<int> quits;  // every status quit was called with
    std::vector<std::string> instance_steps;  // release and reclaim of the running-instance name, in order
    std::optional<std::filesystem::path> folder;
    FakeActivation fake_activation;
    bool has_activation = true;

private:
    std::map<std::string, std::unique_ptr<FakeWindow>> owned_;
};

}  // namespace volcet::testing
