/*
 * Tests the idle readings: the X11 counter against real input driven by xdotool on a live display,
 * idle_answer's clamping of bad readings to 0, idle_since_input's arithmetic from notification
 * stamps, and the session test that picks the desktop source.
 */
#include "shell/platform/idle.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace volcet {
namespace {

// The answer's rule is tested through the command; here, the X11 reading
// itself, on a real display (run under Xvfb; skipped without one).
TEST(X11Idle, DropsAfterInputAndGrowsAfter) {
    if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under Xvfb)";
    gchar* xdotool = g_find_program_in_path("xdotool");
    if (!xdotool) GTEST_SKIP() << "needs xdotool";
    g_free(xdotool);
    // Forces the X11 backend so GDK opens the X display whose screen-saver counter is read, even
    // when a Wayland display is also available.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    X11IdleTime idle;

    // Two moves, so the pointer really changes position even if it already sat at the first point.
    ASSERT_EQ(std::system("xdotool mousemove 10 10 mousemove 20 20"), 0);
    auto right_after = idle.seconds();
    ASSERT_TRUE(right_after) << "the screen-saver extension is missing";
    EXPECT_GE(*right_after, 0);
    // Under a second allows for the time between the command and the reading.
    EXPECT_LT(*right_after, 1.0);

    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    auto later = idle.seconds();
    ASSERT_TRUE(later);
    // After 1.3 s of sleep the counter must have grown by at least a second; the spare 0.3 s
    // absorbs timing slack.
    EXPECT_GE(*later, *right_after + 1.0);
    EXPECT_NE(*later, std::floor(*later)) << "the fraction is kept";  // milliseconds rarely land on a whole second

    ASSERT_EQ(std::system("xdotool key shift"), 0);
    auto after_key = idle.seconds();
    ASSERT_TRUE(after_key);
    // A key press resets the counter just as pointer motion does.
    EXPECT_LT(*after_key, 1.0);
}

TEST(IdleAnswer, KeepsGoodReadingsAndZeroesTheRest) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(idle_answer(0.5), 0.5);
    EXPECT_EQ(idle_answer(0.0), 0.0);
    // -0.0 is not less than 0, so it passes through unchanged and compares equal to 0.0.
    EXPECT_EQ(idle_answer(-0.0), 0.0);
    EXPECT_EQ(idle_answer(1e9), 1e9);
    EXPECT_EQ(idle_answer(-1), 0);
    EXPECT_EQ(idle_answer(inf), 0);
    EXPECT_EQ(idle_answer(-inf), 0);
    EXPECT_EQ(idle_answer(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(idle_answer(std::nullopt), 0);
}

// Stamps in seconds; a 1 s time-out; read at 100 s.
TEST(IdleNotifications, SecondsSinceTheLastInput) {
    struct Case {
        const char* what;
        std::vector<IdleStamps> seats;
        std::optional<double> expected;
    };
    // Tracing {10, 40.0}: since = 100 - max(40 - 1, 10) = 61. For {10, 11.0}, max(10, 10) = 10
    // gives 90, and so does 10.2, whose 9.2 is lifted to the creation time 10.
    const std::vector<Case> cases = {
        {"no seat: no reading", {}, std::nullopt},
        {"not idle (nothing said yet, or resumed): the person is there", {{10, std::nullopt}}, 0.0},
        {"idled after a resume: the input came the time-out before", {{10, 40.0}}, 61.0},
        {"idled just now", {{10, 100.0}}, 1.0},
        {"first idled, away since before the start: counted from the start", {{10, 11.0}}, 90.0},
        {"an early idled never reaches back before the notification", {{10, 10.2}}, 90.0},
        {"two seats: the least", {{10, 40.0}, {10, 70.0}}, 31.0},
        {"two seats, one in use: 0", {{10, 40.0}, {10, std::nullopt}}, 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(idle_since_input(c.seats, 1.0, 100.0), c.expected) << c.what;
}

TEST(IdleSource, WaylandSessionsAskTheDesktop) {
    struct Case {
        const char* wayland_display;
        const char* session_type;
        bool wayland;
    };
    // The session type is matched exactly, so "Wayland" does not count, and an empty
    // WAYLAND_DISPLAY counts as unset.
    for (const Case c : {Case{nullptr, nullptr, false}, {"", "x11", false}, {"wayland-0", nullptr, true},
                         {nullptr, "wayland", true}, {"", "tty", false}, {nullptr, "Wayland", false}})
        EXPECT_EQ(is_wayland_session(c.wayland_display, c.session_type), c.wayland)
            << (c.wayland_display ? c.wayland_display : "-") << " " << (c.session_type ? c.session_type : "-");
}

}  // namespace
}  // namespace volcet
