// A desktop without a display, for the rules' tests: windows remember what
// was done to them, monitors and cursor are set by the test.
#pragma once

#include "shell/desktop.h"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace volcet::testing {

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void show() override { fail("show"), visible = true, log("show"); }
    void show_without_focus() override { fail("show_without_focus"), visible = true, log("show_without_focus"); }
    void hide() override { fail("hide"), visible = false, log("hide"); }
    void unminimize() override { log("unminimize"); }
    void focus() override { fail("focus"), visible = true, log("focus"); }
    bool is_visible() const override {
        if (failing == "is_visible") throw Failure("is_visible failed");
        return visible;
    }
    Point position() const override { return pos; }
    void move_to(Point p) override { fail("move_to"), pos = p, moves.push_back(p); }
    Size size() const override { return sz; }
    void resize(Size s) override { fail("resize"), sz = s; }
    void set_always_on_top(bool on) override { fail("set_always_on_top"), on_top = on; }
    void set_accepts_focus(bool on) override { accepts_focus = on; }
    double scale_factor() const override { return 1; }
    std::optional<Monitor> current_monitor() const override { return monitor; }
    void emit(std::string_view event, const Json&) override { events.emplace_back(event); }

    std::string label_;
    bool visible = false;
    bool on_top = false;
    bool accepts_focus = false;
    Point pos;
    Size sz{508, 96};
    std::optional<Monitor> monitor;
    std::vector<Point> moves;
    std::vector<std::string> calls;
    std::vector<std::string> events;
    std::string failing;  // the operation that throws

private:
    void fail(const char* op) const {
        if (failing == op) throw Failure(std::string(op) + " failed");
    }
    void log(const char* op) { calls.emplace_back(op); }
};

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
    FakeDesktop() {
        add("panel");
        add("widget");
    }
    FakeWindow& add(const std::string& label) {
        auto w = std::make_unique<FakeWindow>(label);
        FakeWindow& ref = *w;
        owned_[label] = std::move(w);
        return ref;
    }
    void remove(const std::string& label) { owned_.erase(label); }
    FakeWindow& widget() { return *owned_.at("widget"); }
    FakeWindow& panel() { return *owned_.at("panel"); }

    Window* window(std::string_view label) override {
        auto it = owned_.find(std::string(label));
        return it == owned_.end() ? nullptr : it->second.get();
    }
    std::vector<Window*> windows() override {
        std::vector<Window*> out;
        for (auto& [_, w] : owned_) out.push_back(w.get());
        return out;
    }
    std::vector<Monitor> monitors() const override { return screens; }
    std::optional<Monitor> primary_monitor() const override { return primary; }
    std::optional<Point> cursor_position() const override { return cursor; }
    void quit(int status) override { quit_status = status; }
    std::optional<std::filesystem::path> config_folder() const override { return folder; }
    Activation* activation() override { return has_activation ? &fake_activation : nullptr; }

    std::vector<Monitor> screens;
    std::optional<Monitor> primary;
    std::optional<Point> cursor;
    std::optional<int> quit_status;
    std::optional<std::filesystem::path> folder;
    FakeActivation fake_activation;
    bool has_activation = true;

private:
    std::map<std::string, std::unique_ptr<FakeWindow>> owned_;
};

}  // namespace volcet::testing
