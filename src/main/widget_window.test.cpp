/*
 * Tests placement, the position file, save thinning and the widget commands against a FakeDesktop
 * whose widget records its position, size, calls and one injected failure. Each fixture test
 * starts with a single 1440x900 screen as primary, the widget at (5, 5), a fresh temporary
 * configuration folder and the commands registered on that desktop. The fake widget is 508 points
 * wide, so the default corner is a monitor's right edge minus 508. Plain tests cover the pure
 * reading and writing rules and the X11 size and coordinate limits.
 */
#include "main/widget_window.h"

#include "main/fake_desktop.h"
#include "main/test_folder.h"
#include "shell/x11_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace volcet {
namespace {

using testing::FakeDesktop;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

const Monitor kScreen{{{0, 0}, {1440, 900}}, 1};
const Monitor kRight{{{1440, 0}, {1920, 1080}}, 1};

class WidgetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // ULTIMO_MS is process-wide, so each test resets it or an earlier test's save time would
        // thin this one's saves.
        ULTIMO_MS = 0;
        desktop.folder = folder.path / "com.volcetmedia.time";
        desktop.screens = {kScreen};
        desktop.primary = kScreen;
        desktop.widget().pos = {5, 5};
    }
    // The same path ruta builds from the fake's folder and the file name.
    std::filesystem::path file() const { return folder.path / "com.volcetmedia.time" / "widget-pos.json"; }
    void save(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        write_text(file(), text);
    }
    // Folds the answer into {"ok": value} or {"error": value} so one comparison checks outcome and
    // payload; dispatch must also report the command as known.
    Json call(const std::string& name, const Json& args) {
        Answer answer;
        EXPECT_TRUE(commands.dispatch(name, args, [&](Answer a) { answer = std::move(a); }));
        return answer.ok ? Json{{"ok", answer.value}} : Json{{"error", answer.value}};
    }

    TempFolder folder;
    FakeDesktop desktop;
    Commands commands = [&] {
        Commands c;
        register_widget_window_commands(c, desktop);
        return c;
    }();
};

struct PlaceCase {
    Point saved;
    bool accepted;
};

TEST_F(WidgetWindow, SavedPointIsUsedOnlyWellInsideAMonitor) {
    // Where the fallback puts a 508-wide widget on the 1440-wide screen: x 932, y 0.
    const Point corner{1440 - 508, 0};
    // The pairs straddle the 40-point margin on each edge: -39/-40 at left and top, 1399/1400 at
    // the right (1440 - 40), 859/860 at the bottom (900 - 40); the fractional point checks that
    // fractions are kept on reading.
    for (auto [saved, accepted] : {PlaceCase{{-39, 0}, true}, PlaceCase{{-40, 0}, false},
                                   PlaceCase{{1399, 100}, true}, PlaceCase{{1400, 100}, false},
                                   PlaceCase{{100, 859}, true}, PlaceCase{{100, 860}, false},
                                   PlaceCase{{0, -39}, true}, PlaceCase{{0, -40}, false},
                                   PlaceCase{{100.7, 200.25}, true}}) {
        // Each round overwrites the file, and place starts from wherever the last round left the
        // widget.
        save(Json{{"puntos_x", saved.x}, {"puntos_y", saved.y}}.dump());
        place(desktop);
        EXPECT_EQ(desktop.widget().pos, accepted ? saved : corner) << saved.x << "," << saved.y;
    }
}

TEST_F(WidgetWindow, EitherOfTwoMonitorsAcceptsAndTheCornerIsTheWindowsOwnMonitor) {
    desktop.screens = {kScreen, kRight};
    // x 3000 lies on the right monitor (1440 to 3360), so only the second monitor accepts it.
    save(R"({"puntos_x":3000,"puntos_y":500})");
    place(desktop);
    EXPECT_EQ(desktop.widget().pos, (Point{3000, 500}));

    save(R"({"puntos_x":5000,"puntos_y":500})");  // a display that was unplugged
    desktop.widget().monitor = kRight;
    place(desktop);
    // The widget's own monitor is kRight: 1440 + 1920 - 508 = 2852.
    EXPECT_EQ(desktop.widget().pos, (Point{1440 + 1920 - 508, 0}));

    desktop.widget().monitor.reset();  // unknown: the primary monitor
    place(desktop);
    EXPECT_EQ(desktop.widget().pos, (Point{1440 - 508, 0}));
}

TEST_F(WidgetWindow, WithoutMonitorsOrSavedPointTheWindowStays) {
    desktop.screens.clear();
    desktop.primary.reset();
    place(desktop);
    EXPECT_EQ(desktop.widget().pos, (Point{5, 5}));
    EXPECT_TRUE(desktop.widget().moves.empty());
    EXPECT_FALSE(std::filesystem::exists(file()));  // placing never writes
}

TEST_F(WidgetWindow, WithoutAConfigurationFolderTheCornerIsUsed) {
    desktop.folder.reset();
    place(desktop);
    EXPECT_EQ(desktop.widget().pos, (Point{1440 - 508, 0}));
}

TEST_F(WidgetWindow, FailuresWhilePlacingAreIgnoredStepByStep) {
    desktop.screens = {kScreen, kRight};
    // The primary differs from the window's own monitor so each fallback gives a different corner.
    desktop.primary = kRight;

    // A failed move to an accepted saved point is the end: no corner instead.
    save(R"({"puntos_x":100,"puntos_y":100})");
    desktop.widget().fail_only = "move_to";
    place(desktop);
    EXPECT_EQ(desktop.widget().pos, (Point{5, 5}));
    // Exactly one move: nothing is tried after the failed move.
    EXPECT_EQ(std::count(desktop.widget().calls.begin(), desktop.widget().calls.end(), "move_to"), 1);

    // The window's own monitor cannot be read: the primary monitor's corner.
    std::filesystem::remove(file());
    desktop.widget().fail_only = "current_monitor";
    place(desktop);
    // The primary kRight is used instead: 1440 + 1920 - 508.
    EXPECT_EQ(desktop.widget().pos, (Point{1440 + 1920 - 508, 0}));

    // The window's size cannot be read: a width of 0.
    desktop.widget().monitor = kScreen;
    desktop.widget().fail_only = "size";
    place(desktop);
    // With width 0 the left edge lands on kScreen's right edge, x 1440.
    EXPECT_EQ(desktop.widget().pos, (Point{1440, 0}));
}

TEST(WidgetPositionFile, ReadingRules) {
    struct Case {
        const char* text;
        std::optional<Point> point;
    };
    // Whitespace, key order, exponents and extra keys are accepted; wrong types, missing or null
    // keys, arrays, trailing values, truncated text, empty text and a leading byte-order mark are
    // not.
    for (auto [text, point] : {
             Case{R"({"puntos_x":10,"puntos_y":-20})", Point{10, -20}},
             Case{" \n{ \"puntos_y\" : 2.5e2 , \"puntos_x\" : -0.5, \"otro\": [1] }\t", Point{-0.5, 250}},
             Case{R"({"puntos_x":100.7,"puntos_y":1E1})", Point{100.7, 10}},
             Case{R"({"puntos_x":"10","puntos_y":20})", std::nullopt},
             Case{R"({"puntos_x":10})", std::nullopt},
             Case{R"({"puntos_x":10,"puntos_y":null})", std::nullopt},
             Case{R"([10,20])", std::nullopt},
             Case{R"({"puntos_x":10,"puntos_y":20} {})", std::nullopt},
             Case{R"({"puntos_x":10,"puntos_y":20)", std::nullopt},
             Case{"", std::nullopt},
             Case{"\xEF\xBB\xBF{\"puntos_x\":1,\"puntos_y\":2}", std::nullopt},  // a byte-order mark
             Case{"{\"puntos_x\":1,\"puntos_y\":2,\"n\":\"\xff\"}", std::nullopt},
         }) {
        EXPECT_EQ(leer_posicion(text), point) << text;
    }
}

TEST(WidgetPositionFile, BytesRoundHalfAwayFromZero) {
    // Halves go away from zero on both signs, and 40.4 rounds down.
    EXPECT_EQ(bytes_posicion(-12.5, 40.4), R"({"puntos_x":-13,"puntos_y":40})");
    EXPECT_EQ(bytes_posicion(-0.4, 7), R"({"puntos_x":-0,"puntos_y":7})");
    EXPECT_EQ(bytes_posicion(10.5, -10.5), R"({"puntos_x":11,"puntos_y":-11})");
    // Large values print as full integers, never in exponent form.
    EXPECT_EQ(bytes_posicion(0.4, 1e15), R"({"puntos_x":0,"puntos_y":1000000000000000})");
    EXPECT_EQ(bytes_posicion(2.5, 3.5), R"({"puntos_x":3,"puntos_y":4})");
}

TEST_F(WidgetWindow, MovesAreSavedAtMostEvery400Ms) {
    desktop.widget().pos = {-12.5, 40.4};
    guardar(desktop, false, 10'000);
    EXPECT_EQ(read_text(file()), R"({"puntos_x":-13,"puntos_y":40})");

    // The skipped call below returns before storing, so ULTIMO_MS stays 10 000 and the call at 10
    // 799 sees 799 ms.
    desktop.widget().pos = {1, 1};
    guardar(desktop, false, 10'399);  // 399 ms later: skipped
    EXPECT_EQ(read_text(file()), R"({"puntos_x":-13,"puntos_y":40})");
    guardar(desktop, false, 10'799);  // 400 ms after the last attempt
    EXPECT_EQ(read_text(file()), R"({"puntos_x":1,"puntos_y":1})");

    desktop.widget().pos = {2, 2};
    guardar(desktop, true, 10'800);  // a close request always writes
    EXPECT_EQ(read_text(file()), R"({"puntos_x":2,"puntos_y":2})");

    desktop.widget().pos = {3, 3};
    guardar(desktop, false, 5'000);  // clock went back: counts as no time passed
    EXPECT_EQ(read_text(file()), R"({"puntos_x":2,"puntos_y":2})");
    // No skipped call moved the stamp from the forced save.
    EXPECT_EQ(ULTIMO_MS, 10'800u);
}

TEST_F(WidgetWindow, FirstMoveAfterStartIsSavedAndAttemptsCountWithoutAWidget) {
    // The stamp is stored before the widget is looked up, and 1000 - 0 passes the 400 ms gap.
    desktop.remove("widget");
    guardar(desktop, false, 1'000);
    EXPECT_EQ(ULTIMO_MS, 1'000u);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST(SaveThinning, Table) {
    // Exactly 400 ms passes, 399 does not, and a now before ultimo counts as 0 elapsed.
    EXPECT_TRUE(toca_guardar(400, 0));
    EXPECT_TRUE(toca_guardar(1400, 1000));
    EXPECT_FALSE(toca_guardar(1399, 1000));
    EXPECT_FALSE(toca_guardar(0, 1000));
}

TEST_F(WidgetWindow, ShowingPlacesAndShowsWithoutFocus) {
    save(R"({"puntos_x":200,"puntos_y":300})");
    EXPECT_EQ(call("set_widget_visible", {{"visible", true}}), (Json{{"ok", nullptr}}));
    auto& w = desktop.widget();
    EXPECT_TRUE(w.on_top);
    EXPECT_EQ(w.pos, (Point{200, 300}));
    // Always-on-top first, then the move made by place, then the show.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"set_always_on_top", "move_to", "show_without_focus"}));
    // Showing leaves the widget not accepting focus.
    EXPECT_FALSE(w.accepts_focus);

    std::string before = *read_text(file());
    EXPECT_EQ(call("set_widget_visible", {{"visible", false}}), (Json{{"ok", nullptr}}));
    EXPECT_FALSE(w.visible);
    // Hiding leaves the saved file untouched.
    EXPECT_EQ(read_text(file()), before);
}

TEST_F(WidgetWindow, ShowingStopsWhenAlwaysOnTopFails) {
    desktop.widget().fail_only = "set_always_on_top";
    // The failure is the command's error and stops it before placing or showing.
    EXPECT_EQ(call("set_widget_visible", {{"visible", true}}), (Json{{"error", "set_always_on_top failed"}}));
    EXPECT_TRUE(desktop.widget().moves.empty());
    EXPECT_FALSE(desktop.widget().visible);
}

TEST_F(WidgetWindow, CommandsAnswerWidgetWithoutTheWindowAndRejectBadArguments) {
    desktop.remove("widget");
    EXPECT_EQ(call("set_widget_visible", {{"visible", true}}), (Json{{"error", "widget"}}));
    EXPECT_EQ(call("widget_size", {{"ancho", 304}, {"alto", 96}}), (Json{{"error", "widget"}}));
    desktop.add("widget");
    // A string where a boolean is needed is rejected, and the widget stays hidden.
    EXPECT_TRUE(call("set_widget_visible", {{"visible", "true"}}).contains("error"));
    EXPECT_FALSE(desktop.widget().visible);
    EXPECT_TRUE(call("widget_size", {{"ancho", 304}}).contains("error"));
    // A missing alto is rejected before any resize, so the fake's starting size stays.
    EXPECT_EQ(desktop.widget().sz, (Size{508, 96}));
}

TEST_F(WidgetWindow, SizeTakesTheValuesAsGiven) {
    EXPECT_EQ(call("widget_size", {{"ancho", 304}, {"alto", 52.5}}), (Json{{"ok", nullptr}}));
    // Fractions reach resize unrounded.
    EXPECT_EQ(desktop.widget().sz, (Size{304, 52.5}));
    desktop.widget().fail_only = "resize";
    EXPECT_EQ(call("widget_size", {{"ancho", 1}, {"alto", 1}}), (Json{{"error", "resize failed"}}));
}

TEST(X11Limits, SizesAndCoordinatesTheWindowSystemCanTake) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in;
        int extent;
        int coordinate;
    };
    // Extents are rounded and kept within 1 to 32767, coordinates rounded and kept within -32768
    // to 32767; NaN gives extent 1 and coordinate 0.
    for (auto [in, extent, coordinate] : {Case{508, 508, 508}, Case{52.5, 53, 53}, Case{0, 1, 0}, Case{-10, 1, -10},
                                          Case{0.4, 1, 0}, Case{1e12, 32767, 32767}, Case{-1e12, 1, -32768},
                                          Case{inf, 32767, 32767}, Case{-inf, 1, -32768}, Case{nan, 1, 0}}) {
        EXPECT_EQ(x11_extent(in), extent) << in;
        EXPECT_EQ(x11_coordinate(in), coordinate) << in;
    }
}

TEST(X11Limits, SizesStopAtTheLargestMonitor) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A wide monitor and a tall one: each extent takes the largest on its own.
    std::vector<Monitor> two{{{{0, 0}, {1440, 900}}, 1}, {{{1440, 0}, {1080, 1920}}, 2}};
    struct Case {
        Size in;
        Size out;
    };
    // Width is capped at 1440 from the wide monitor and height at 1920 from the tall one.
    for (auto [in, out] : {Case{{508, 96}, {508, 96}}, Case{{1e9, 1e300}, {1440, 1920}},
                           Case{{1440, 1920}, {1440, 1920}}, Case{{inf, 40}, {1440, 40}},
                           Case{{304, 2000}, {304, 1920}}}) {
        EXPECT_EQ(within_monitors(in, two), out) << in.width << " x " << in.height;
    }
    // A NaN width becomes the 1440 cap; the negative height, under the cap, passes through.
    Size odd = within_monitors({nan, -5}, two);
    EXPECT_EQ(odd.width, 1440);
    EXPECT_EQ(odd.height, -5);  // the X limits take it from there
    // Without monitor information only the X limits apply.
    EXPECT_EQ(within_monitors({1e9, 1e9}, {}), (Size{1e9, 1e9}));
}

}  // namespace
}  // namespace volcet
