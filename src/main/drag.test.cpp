/*
 * Tests the drag rules against a FakeDesktop whose config folder is a temporary directory. The
 * cases cover the pure destino arithmetic, a full press-move-drop that writes widget-pos.json and
 * stamps ULTIMO_MS, and drags with no cursor, with no widget window, or with a press left without
 * a drop. The fixture clears the shared grab and ULTIMO_MS before each test, since both are
 * process-wide and would otherwise carry over.
 */
#include "main/drag.h"

#include "main/fake_desktop.h"
#include "main/test_folder.h"
#include "main/widget_window.h"

#include <gtest/gtest.h>

namespace volcet {
namespace {

using testing::FakeDesktop;
using testing::read_text;
using testing::TempFolder;

class Drag : public ::testing::Test {
protected:
    void SetUp() override {
        // ULTIMO_MS is global; zeroing it keeps an earlier test's stamp from suppressing the
        // writes here.
        ULTIMO_MS = 0;
        desktop.folder = folder.path;
        desktop.primary = Monitor{{{0, 0}, {1440, 900}}, 1};
        desktop.widget().pos = {900, 20};
        desktop.cursor = Point{100, 50};
        widget_soltar(desktop, 0);  // no grab left from another test
        // Clears whatever a stale grab's drop moved or wrote, so each test starts with no recorded
        // moves and no file.
        desktop.widget().moves.clear();
        std::filesystem::remove(file());
    }
    std::filesystem::path file() const { return folder.path / "widget-pos.json"; }
    TempFolder folder;
    FakeDesktop desktop;
};

TEST(DragDestination, FollowsTheCursorInWholePoints) {
    Agarre grab{{100, 50}, {900, 20}};
    EXPECT_EQ(destino(Point{150.5, 60.5}, grab), (Point{951, 31}));
    EXPECT_EQ(destino(Point{99.5, 49.5}, grab), (Point{900, 20}));  // 899.5 rounds to 900
    // 0 + 0 − 10.25 = −10.25, which rounds to −10, the nearer whole point.
    EXPECT_EQ(destino(Point{0, 0}, Agarre{{10.25, 0}, {0, 0}}), (Point{-10, 0}));
    EXPECT_EQ(destino(std::nullopt, grab), std::nullopt);
    EXPECT_EQ(destino(Point{1, 1}, std::nullopt), std::nullopt);
}

TEST_F(Drag, PressMoveAndDropMoveTheWindowAndWriteTheDrop) {
    widget_agarrar(desktop);
    desktop.cursor = Point{120, 55};
    widget_arrastrar(desktop);
    // The cursor moved by (20,5) from the press at (100,50), so the window goes from (900,20) to
    // (920,25).
    EXPECT_EQ(desktop.widget().pos, (Point{920, 25}));
    EXPECT_FALSE(std::filesystem::exists(file()));  // moves are saved by the move rule only

    desktop.cursor = Point{150.5, 60.5};
    widget_soltar(desktop, 50'000);
    EXPECT_EQ(desktop.widget().pos, (Point{951, 31}));
    // The file holds the rounded drop target (951,31).
    EXPECT_EQ(read_text(file()), R"({"puntos_x":951,"puntos_y":31})");
    EXPECT_EQ(ULTIMO_MS, 50'000u);
    EXPECT_EQ(agarre_actual(), std::nullopt);

    // The move events caused by the drop do not write again.
    desktop.widget().pos = {0, 0};
    // At 300 ms after the drop's stamp, guardar is expected to leave the file alone even though
    // the window now reads (0,0).
    guardar(desktop, false, 50'300);
    EXPECT_EQ(read_text(file()), R"({"puntos_x":951,"puntos_y":31})");
}

TEST_F(Drag, UnknownCursorNeitherMovesNorWrites) {
    widget_agarrar(desktop);
    // With the cursor unknown, the drag and the drop find no target, so nothing moves and no file
    // is written.
    desktop.cursor.reset();
    widget_arrastrar(desktop);
    widget_soltar(desktop, 1);
    EXPECT_TRUE(desktop.widget().moves.empty());
    EXPECT_FALSE(std::filesystem::exists(file()));

    // A press without a cursor records an empty grab.
    widget_agarrar(desktop);
    // The cursor is known again, but the grab recorded without one stays empty, so the move still
    // does nothing.
    desktop.cursor = Point{1, 1};
    widget_arrastrar(desktop);
    EXPECT_TRUE(desktop.widget().moves.empty());
}

TEST_F(Drag, WithoutTheWidgetThePreviousGrabStays) {
    widget_agarrar(desktop);
    FakeDesktop other;  // no widget window there
    other.remove("widget");
    other.cursor = Point{7, 7};
    // This desktop has no widget window, so the press returns early and the first desktop's grab
    // at (100,50) survives.
    widget_agarrar(other);
    ASSERT_TRUE(agarre_actual());
    EXPECT_EQ(agarre_actual()->cursor, (Point{100, 50}));
    widget_soltar(other, 1);  // the grab is dropped, nothing moves or is written
    EXPECT_EQ(agarre_actual(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Drag, AClickLeavesTheGrabForTheNextPressToReplace) {
    widget_agarrar(desktop);  // a click: no drop follows
    desktop.widget().pos = {300, 300};
    desktop.cursor = Point{10, 10};
    widget_agarrar(desktop);
    desktop.cursor = Point{15, 12};
    widget_arrastrar(desktop);
    // The second press replaced the first: the cursor moved (5,2) from (10,10), so the window goes
    // from (300,300) to (305,302).
    EXPECT_EQ(desktop.widget().pos, (Point{305, 302}));
}

}  // namespace
}  // namespace volcet
