/*
 * Tests the program's top-level rules against FakeDesktop. show brings up the panel, and the tray
 * menu and tray events dispatch by exact id. run_setup builds the tray icon before hiding the
 * panel for an exact --background argument. Window events stamp foco's focus times and save widget
 * moves, and the registered commands answer idle time and show_panel. Tests that touch foco's
 * timestamps or ULTIMO_MS set them on entry and reset them on the way out, since they are globals
 * shared across tests.
 */
#include "foco/foco.h"
#include "main/command_table.h"
#include "main/fake_desktop.h"
#include "main/setup.h"
#include "main/show.h"
#include "main/tray_menu.h"
#include "main/test_folder.h"
#include "main/widget_window.h"
#include "main/window_events.h"
#include "shell/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace volcet {
namespace {

using testing::FakeDesktop;
using Names = std::vector<std::string>;

// The order in which show is expected to call the panel; emit carries the panel-visible notice.
const Names kShowCalls = {"show", "unminimize", "focus", "emit"};

TEST(Show, ShowsUnminimisesFocusesThenTellsThePanelOnly) {
    FakeDesktop desktop;
    desktop.panel().visible = false;
    desktop.panel().minimized = true;
    show(desktop);
    EXPECT_EQ(desktop.panel().calls, kShowCalls);
    EXPECT_EQ(desktop.panel().events, Names{"panel-visible"});
    EXPECT_TRUE(desktop.panel().visible);
    EXPECT_FALSE(desktop.panel().minimized);
    // show touches no window but the panel.
    EXPECT_TRUE(desktop.widget().calls.empty());
}

TEST(Show, EveryStepRunsWhenTheOnesBeforeFail) {
    FakeDesktop desktop;
    desktop.panel().fail_all = true;
    EXPECT_NO_THROW(show(desktop));
    // With every panel call throwing, each of the four steps is still attempted, so one failure
    // does not stop the rest.
    EXPECT_EQ(desktop.panel().calls, kShowCalls);
}

TEST(Show, WithoutAPanelNothingHappens) {
    FakeDesktop desktop;
    desktop.remove("panel");
    EXPECT_NO_THROW(show(desktop));
    // With no panel, show does not throw and leaves the widget alone.
    EXPECT_TRUE(desktop.widget().calls.empty());
}

TEST(TrayMenu, ThreeItemsInOrder) {
    auto menu = tray_menu();
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].id, "open");
    EXPECT_EQ(menu[0].text, "Abrir volcet.time");
    EXPECT_EQ(menu[1].id, "widget");
    EXPECT_EQ(menu[1].text, "Mostrar widget");
    EXPECT_EQ(menu[2].id, "quit");
    EXPECT_EQ(menu[2].text, "Salir");
}

TEST(TrayMenu, ItemsDoWhatTheySay) {
    {
        FakeDesktop desktop;
        on_tray_menu(desktop, "open");
        EXPECT_EQ(desktop.panel().calls, kShowCalls);
        EXPECT_EQ(desktop.panel().events, Names{"panel-visible"});
        EXPECT_TRUE(desktop.quits.empty());
    }
    {
        FakeDesktop desktop;
        desktop.panel().fail_only = "emit";  // one window failing does not stop the other
        on_tray_menu(desktop, "widget");
        // The panel's failed emit is still recorded, and the widget still gets its mostrar-widget
        // event.
        EXPECT_EQ(desktop.panel().calls, Names{"emit"});
        EXPECT_EQ(desktop.widget().events, Names{"mostrar-widget"});
        EXPECT_FALSE(desktop.widget().visible);  // the widget page decides whether to show
    }
    {
        FakeDesktop desktop;
        on_tray_menu(desktop, "quit");
        // quit asks the desktop to exit with status 0 and touches no window.
        EXPECT_EQ(desktop.quits, std::vector<int>{0});
        EXPECT_TRUE(desktop.panel().calls.empty());
    }
    // Ids match exactly: a case change, a trailing space, empty text and the lowercase menu text
    // all do nothing.
    for (const char* other : {"Open", "QUIT", "", "widget ", "salir"}) {
        FakeDesktop desktop;
        on_tray_menu(desktop, other);
        EXPECT_TRUE(desktop.panel().calls.empty()) << other;
        EXPECT_TRUE(desktop.widget().calls.empty()) << other;
        EXPECT_TRUE(desktop.quits.empty()) << other;
    }
}

TEST(TrayMenu, OnlyAPrimaryClickShowsThePanel) {
    FakeDesktop desktop;
    // Secondary clicks, middle clicks and scrolls are ignored.
    for (TrayEvent e : {TrayEvent::SecondaryClick, TrayEvent::MiddleClick, TrayEvent::Scroll})
        on_tray_event(desktop, e);
    EXPECT_TRUE(desktop.panel().calls.empty());
    on_tray_event(desktop, TrayEvent::PrimaryClick);
    EXPECT_EQ(desktop.panel().calls, kShowCalls);
}

TEST(TrayMenu, DefinitionCarriesIdTooltipAndImage) {
    FakeDesktop desktop;
    // 32×32 RGBA pixels at 4 bytes each, so the image is 4096 bytes.
    TrayDefinition definition = tray_definition(desktop, std::vector<std::uint8_t>(32 * 32 * 4, 7), 32);
    EXPECT_EQ(definition.id, "volcet-time");
    EXPECT_EQ(definition.tooltip, "volcet.time");
    EXPECT_EQ(definition.icon_size, 32);
    EXPECT_EQ(definition.icon_rgba.size(), 32u * 32 * 4);
    EXPECT_EQ(definition.menu.size(), 3u);
    // Empty pixel data overrides the requested size of 32.
    TrayDefinition bare = tray_definition(desktop, {}, 32);
    EXPECT_EQ(bare.icon_size, 0);  // made without an image
}

// One command line and whether the panel should end up hidden.
struct BackgroundCase {
    std::vector<std::string> args;
    bool hidden;
};

TEST(Setup, BackgroundStartHidesThePanelOnExactMatch) {
    // Only an argument equal to --background counts, at any position including the program path.
    // Invalid UTF-8 in another argument does not stop the match. Near misses with a case change,
    // an =, spaces or a single dash leave the panel shown.
    const std::vector<BackgroundCase> cases = {
        {{"volcet-time", "--background"}, true},
        {{"--background"}, true},  // the program path counts too
        {{"volcet-time", "\xff\xfe", "--background"}, true},
        {{"volcet-time"}, false},
        {{"volcet-time", "--Background"}, false},
        {{"volcet-time", "--background="}, false},
        {{"volcet-time", " --background"}, false},
        {{"volcet-time", "--background "}, false},
        {{"volcet-time", "-background"}, false},
    };
    for (const auto& c : cases) {
        FakeDesktop desktop;
        // Empty icon data, size 32, and a tray builder that does nothing.
        auto error = run_setup(desktop, {}, 32, [](TrayDefinition) {}, c.args);
        EXPECT_FALSE(error);
        EXPECT_EQ(!desktop.panel().visible, c.hidden) << ::testing::PrintToString(c.args);
        // The hidden widget is placed, never shown.
        EXPECT_EQ(desktop.widget().calls, Names{"move_to"});
        EXPECT_FALSE(desktop.widget().visible);
    }
}

TEST(Setup, MakesTheIconFirstWithTheProgramsMenu) {
    FakeDesktop desktop;
    std::optional<TrayDefinition> made;
    auto error = run_setup(
        desktop, std::vector<std::uint8_t>(16, 1), 2,
        [&](TrayDefinition definition) {
            EXPECT_TRUE(desktop.panel().visible) << "the icon comes before the background hide";
            made = std::move(definition);
        },
        {"volcet-time", "--background"});
    ASSERT_FALSE(error);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id, "volcet-time");
    EXPECT_EQ(made->icon_size, 2);
    // The handlers reach this desktop.
    made->on_menu("quit");
    EXPECT_EQ(desktop.quits, std::vector<int>{0});
    // A primary click reaches show on this desktop, bringing the panel back after the background
    // hide.
    made->on_event(TrayEvent::PrimaryClick);
    EXPECT_TRUE(desktop.panel().visible);
}

TEST(Setup, AnIconFailureEndsTheRoutineBeforeTheLaterSteps) {
    FakeDesktop desktop;
    auto error = run_setup(
        desktop, {}, 32, [](TrayDefinition) { throw std::runtime_error("no session bus"); },
        {"volcet-time", "--background"});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "no session bus");
    EXPECT_TRUE(desktop.panel().visible);
    EXPECT_TRUE(desktop.panel().calls.empty());
}

TEST(Setup, HidingFailureOrNoPanelIsNotAnError) {
    FakeDesktop failing;
    failing.panel().fail_all = true;
    // A panel whose calls all throw, or no panel at all, still yields no error for --background.
    EXPECT_FALSE(run_setup(failing, {}, 32, [](TrayDefinition) {}, {"--background"}));
    FakeDesktop without;
    without.remove("panel");
    EXPECT_FALSE(run_setup(without, {}, 32, [](TrayDefinition) {}, {"--background"}));
}

using namespace std::chrono;

TEST(WindowEvents, ClockRule) {
    struct Case {
        system_clock::duration since_epoch;
        std::uint64_t ms;
    };
    // epoch_ms drops sub-millisecond parts and clamps times before the epoch to 0. For example,
    // 999,999 ns gives 0, 1,999,999,999 ns gives 1999, and both −1 ns and a year before the epoch
    // give 0.
    const std::vector<Case> cases = {
        {system_clock::duration::zero(), 0},
        {duration_cast<system_clock::duration>(nanoseconds(999'999)), 0},
        {duration_cast<system_clock::duration>(nanoseconds(1'999'999'999)), 1999},
        {duration_cast<system_clock::duration>(seconds(1'765'000'000) + milliseconds(123)), 1'765'000'000'123ull},
        {duration_cast<system_clock::duration>(nanoseconds(-1)), 0},
        {duration_cast<system_clock::duration>(-hours(24 * 365)), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(epoch_ms(system_clock::time_point(c.since_epoch)), c.ms);
}

// 1,700,000,000,456 ms after the epoch, passed as the clock to on_window_event.
system_clock::time_point fixed_now() { return system_clock::time_point(milliseconds(1'700'000'000'456)); }
// Five seconds before the epoch, to show that stamps clamp to 0.
system_clock::time_point before_epoch() { return system_clock::time_point(-seconds(5)); }

class WindowEventRules : public ::testing::Test {
protected:
    // Nonzero sentinels show which timestamps an event changes; TearDown puts both back to 0 for
    // other tests.
    void SetUp() override { foco::WIDGET_MS = foco::PANEL_FUERA_MS = 42; }
    void TearDown() override { foco::WIDGET_MS = foco::PANEL_FUERA_MS = 0; }
    FakeDesktop desktop;
};

TEST_F(WindowEventRules, CloseRequestHidesEitherWindow) {
    desktop.widget().visible = true;
    // Close hides either window rather than destroying it, and leaves both stamps at the sentinel.
    on_window_event(desktop, desktop.panel(), WindowEvent::CloseRequested, &fixed_now);
    on_window_event(desktop, desktop.widget(), WindowEvent::CloseRequested, &fixed_now);
    EXPECT_EQ(desktop.panel().calls, Names{"hide"});
    EXPECT_EQ(desktop.widget().calls, Names{"hide"});
    EXPECT_FALSE(desktop.panel().visible);
    EXPECT_FALSE(desktop.widget().visible);
    EXPECT_EQ(foco::WIDGET_MS, 42u);
    EXPECT_EQ(foco::PANEL_FUERA_MS, 42u);
}

TEST_F(WindowEventRules, AFailedHideIsIgnored) {
    desktop.panel().fail_all = true;
    // The hide throws; on_window_event is expected to swallow it.
    EXPECT_NO_THROW(on_window_event(desktop, desktop.panel(), WindowEvent::CloseRequested, &fixed_now));
}

TEST_F(WindowEventRules, StampsOnlyWidgetFocusGainedAndPanelFocusLost) {
    on_window_event(desktop, desktop.panel(), WindowEvent::FocusGained, &fixed_now);
    on_window_event(desktop, desktop.panel(), WindowEvent::Moved, &fixed_now);
    on_window_event(desktop, desktop.panel(), WindowEvent::Resized, &fixed_now);
    on_window_event(desktop, desktop.widget(), WindowEvent::Resized, &fixed_now);
    // Panel focus gain, moves and resizes, and widget resizes, change no stamp and call nothing.
    EXPECT_EQ(foco::WIDGET_MS, 42u);
    EXPECT_EQ(foco::PANEL_FUERA_MS, 42u);
    EXPECT_TRUE(desktop.panel().calls.empty());
    EXPECT_TRUE(desktop.widget().calls.empty());

    // Widget focus gain stamps WIDGET_MS with the clock's milliseconds.
    on_window_event(desktop, desktop.widget(), WindowEvent::FocusGained, &fixed_now);
    EXPECT_EQ(foco::WIDGET_MS, 1'700'000'000'456u);
    EXPECT_EQ(foco::PANEL_FUERA_MS, 42u);
    on_window_event(desktop, desktop.panel(), WindowEvent::FocusLost, &fixed_now);
    EXPECT_EQ(foco::PANEL_FUERA_MS, 1'700'000'000'456u);

    // A clock before the epoch stamps 0 through epoch_ms's clamp.
    on_window_event(desktop, desktop.widget(), WindowEvent::FocusGained, &before_epoch);
    on_window_event(desktop, desktop.panel(), WindowEvent::FocusLost, &before_epoch);
    EXPECT_EQ(foco::WIDGET_MS, 0u);
    EXPECT_EQ(foco::PANEL_FUERA_MS, 0u);
}

// The widget takes the focus only for its search field: once the focus
// leaves it, whatever closed the switcher, it stops accepting it again and
// nothing is activated.
TEST_F(WindowEventRules, TheWidgetLosingTheFocusStopsAcceptingIt) {
    desktop.widget().accepts_focus = true;
    on_window_event(desktop, desktop.widget(), WindowEvent::FocusLost, &fixed_now);
    EXPECT_FALSE(desktop.widget().accepts_focus);
    // Turning focus acceptance off is the only call made.
    EXPECT_EQ(desktop.widget().calls, Names{"set_accepts_focus"});
    EXPECT_TRUE(desktop.panel().calls.empty());
    EXPECT_EQ(foco::WIDGET_MS, 42u);
    EXPECT_EQ(foco::PANEL_FUERA_MS, 42u);

    // A throwing set_accepts_focus is swallowed.
    desktop.widget().fail_all = true;
    EXPECT_NO_THROW(on_window_event(desktop, desktop.widget(), WindowEvent::FocusLost, &fixed_now));
}

TEST_F(WindowEventRules, WidgetMovesAndItsCloseAreSavedThePanelsAreNot) {
    testing::TempFolder folder;
    desktop.folder = folder.path;
    const auto file = folder.path / "widget-pos.json";
    // With the shared stamp at 0, the first widget move at fixed_now lies far outside the 400 ms
    // window and is written.
    ULTIMO_MS = 0;

    desktop.panel().pos = {10, 20};
    // Panel moves and closes write nothing.
    on_window_event(desktop, desktop.panel(), WindowEvent::Moved, &fixed_now);
    on_window_event(desktop, desktop.panel(), WindowEvent::CloseRequested, &fixed_now);
    EXPECT_FALSE(std::filesystem::exists(file));

    desktop.widget().pos = {300.4, -7.5};
    on_window_event(desktop, desktop.widget(), WindowEvent::Moved, &fixed_now);
    // The written values are rounded: 300.4 to 300 and −7.5 to −8.
    EXPECT_EQ(testing::read_text(file), R"({"puntos_x":300,"puntos_y":-8})");

    // Within 400 ms a move is not written again; the close is, before the hide.
    desktop.widget().pos = {600, 50};
    on_window_event(desktop, desktop.widget(), WindowEvent::Moved, &fixed_now);
    EXPECT_EQ(testing::read_text(file), R"({"puntos_x":300,"puntos_y":-8})");
    on_window_event(desktop, desktop.widget(), WindowEvent::CloseRequested, &fixed_now);
    EXPECT_EQ(testing::read_text(file), R"({"puntos_x":600,"puntos_y":50})");
    EXPECT_FALSE(desktop.widget().visible);
    // Reset so later tests do not inherit this stamp.
    ULTIMO_MS = 0;
}

// An IdleTime whose reading the test sets, counting each query.
class ScriptedIdle final : public IdleTime {
public:
    std::optional<double> reading;
    int asked = 0;
    std::optional<double> seconds() override {
        ++asked;
        return reading;
    }
};

// Dispatches a command the test expects to exist and returns the answer it gets synchronously; the
// default failure remains if no reply came.
Answer call(const Commands& commands, const std::string& name, const Json& args = Json::object()) {
    Answer answer = Answer::failure("no answer");
    EXPECT_TRUE(commands.dispatch(name, args, [&](Answer a) { answer = std::move(a); }));
    return answer;
}

TEST(Commands, IdleSecondsKeepTheFractionAndAnswerZeroForNonsense) {
    FakeDesktop desktop;
    ScriptedIdle idle;
    Commands commands;
    register_commands(commands, desktop, idle);
    const double inf = std::numeric_limits<double>::infinity();
    // Readings keep their fraction, while negative, infinite, NaN or absent readings answer 0.
    const std::vector<std::pair<std::optional<double>, double>> cases = {
        {0.5, 0.5}, {0.0, 0.0}, {901.25, 901.25}, {-0.001, 0}, {-inf, 0}, {inf, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::nullopt, 0},
    };
    for (const auto& [reading, expected] : cases) {
        idle.reading = reading;
        // An argument the command does not read is passed to show it is ignored.
        Answer a = call(commands, "inactividad_segundos", Json{{"ignored", true}});
        ASSERT_TRUE(a.ok);
        ASSERT_TRUE(a.value.is_number());
        EXPECT_EQ(a.value.get<double>(), expected);
    }
    EXPECT_EQ(idle.asked, static_cast<int>(cases.size()));  // no caching
}

TEST(Commands, ShowPanelRunsShowAndAnswersNull) {
    FakeDesktop desktop;
    ScriptedIdle idle;
    Commands commands;
    register_commands(commands, desktop, idle);
    desktop.panel().visible = false;
    Answer a = call(commands, "show_panel");
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(desktop.panel().calls, kShowCalls);
    // Command names are case-sensitive.
    EXPECT_FALSE(commands.has("Show_panel"));
}

}  // namespace
}  // namespace volcet
