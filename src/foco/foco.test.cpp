/*
 * Drives foco through FakeDesktop, setting the stamps directly to stand for focus events. Each
 * test starts with zeroed globals, iniciar registered on the test thread, a visible panel and
 * kEditor alive. That makes devolver run on the main thread unless a test spawns a thread.
 */
#include "foco/foco.h"

#include "main/fake_desktop.h"

#include <gtest/gtest.h>

#include <thread>

namespace volcet::foco {
namespace {

using testing::FakeDesktop;

// Stands for the other application's window; kEditor + 1 stands for a second window of the same
// application.
constexpr ForeignWindow kEditor = 0x1200007;

class Foco : public ::testing::Test {
protected:
    void SetUp() override {
        // The stamps are inline globals that persist across tests, so each test resets them.
        ACTIVADA_MS = WIDGET_MS = PANEL_FUERA_MS = 0;
        ANTERIOR = 0;
        iniciar(desktop);
        desktop.panel().visible = true;
        // Makes activation->exists(kEditor) true, so devolver can reactivate it.
        desktop.fake_activation.alive.insert(kEditor);
    }
    // changed defaults to true, meaning the active application itself changed.
    void activate(bool ours, ForeignWindow w, std::uint64_t now, bool changed = true) {
        al_activarse(desktop, ActivatedApp{ours, w, changed}, now);
    }
    FakeDesktop desktop;
};

TEST(FocoStamps, SixHundredMillisecondsIsOneClick) {
    struct Case {
        std::uint64_t activada, widget, panel_fuera;
        Destino destino;
    };
    // The first pair is 600 apart in each direction, so both give OtraApp; 601 apart falls
    // outside. An unset widget stamp gives Nada even when the other two agree. The last case has
    // an activation 9'000 ms away but the panel 100 ms away, which gives Panel.
    for (auto c : {Case{10'000, 10'600, 0, Destino::OtraApp}, Case{10'600, 10'000, 0, Destino::OtraApp},
                   Case{10'000, 10'601, 0, Destino::Nada}, Case{0, 10'000, 10'600, Destino::Panel},
                   Case{0, 10'601, 10'000, Destino::Nada}, Case{10'000, 0, 10'000, Destino::Nada},
                   Case{10'000, 10'000, 10'000, Destino::OtraApp}, Case{1'000, 10'000, 9'900, Destino::Panel}}) {
        EXPECT_EQ(destino_devolver(c.activada, c.widget, c.panel_fuera), c.destino)
            << c.activada << " " << c.widget << " " << c.panel_fuera;
    }
}

TEST_F(Foco, ObserverRecordsOurActivationAndTellsTheWidgetOfOthers) {
    activate(true, 0, 5'000);
    EXPECT_EQ(ACTIVADA_MS, 5'000u);
    EXPECT_TRUE(desktop.widget().events.empty());

    // changed is false, so ACTIVADA_MS keeps 5'000.
    activate(true, 0, 6'000, false);  // focus moving from the panel to the widget
    EXPECT_EQ(ACTIVADA_MS, 5'000u);

    desktop.widget().visible = false;  // told even while hidden
    activate(false, kEditor, 7'000);
    EXPECT_EQ(ANTERIOR, kEditor);
    EXPECT_EQ(desktop.widget().events, std::vector<std::string>{"otra-app-activa"});
    EXPECT_TRUE(desktop.panel().events.empty());

    // A window change within the same application updates ANTERIOR but sends no second signal.
    activate(false, kEditor + 1, 8'000, false);  // another window of the same application
    EXPECT_EQ(ANTERIOR, kEditor + 1);
    EXPECT_EQ(desktop.widget().events.size(), 1u);
}

TEST_F(Foco, ObserverRunsThroughTheDesktopsActivationWatch) {
    // The handler was captured when iniciar ran in SetUp.
    ASSERT_TRUE(desktop.fake_activation.handler);
    desktop.fake_activation.handler(ActivatedApp{false, kEditor, true});
    EXPECT_EQ(ANTERIOR, kEditor);
}

TEST_F(Foco, FocusGoesBackToTheOtherApplication) {
    activate(false, kEditor, 1'000);
    tomar(desktop);
    EXPECT_TRUE(desktop.widget().accepts_focus);
    // The "emit" comes from the activation at 1'000; tomar adds its two calls after it.
    EXPECT_EQ(desktop.widget().calls, (std::vector<std::string>{"emit", "set_accepts_focus", "focus"}));
    activate(true, 0, 2'000);
    // Exactly 600 ms after the activation at 2'000, the edge case that still counts as one click
    // and gives OtraApp.
    WIDGET_MS = 2'600;
    devolver(desktop);
    EXPECT_EQ(desktop.fake_activation.activated, std::vector<ForeignWindow>{kEditor});
    EXPECT_FALSE(desktop.widget().accepts_focus);
    EXPECT_TRUE(desktop.panel().calls.empty());
}

TEST_F(Foco, NothingWhenTheOtherApplicationIsUnknownOrGone) {
    activate(true, 0, 2'000);
    WIDGET_MS = 2'000;
    // Equal stamps choose OtraApp. ANTERIOR is 0, so nothing is activated, and the panel is not
    // tried either.
    PANEL_FUERA_MS = 2'000;  // the panel rule is not tried after the activation rule
    devolver(desktop);
    EXPECT_TRUE(desktop.fake_activation.activated.empty());
    EXPECT_TRUE(desktop.panel().calls.empty());

    ANTERIOR = kEditor;
    // With kEditor no longer alive, exists fails and activate is never called.
    desktop.fake_activation.alive.clear();
    devolver(desktop);
    EXPECT_TRUE(desktop.fake_activation.activated.empty());
}

TEST_F(Foco, FocusGoesBackToAVisiblePanel) {
    activate(true, 0, 1'000);
    PANEL_FUERA_MS = 9'000;
    // The activation is 8'050 ms earlier, too far to pair, while the panel is 50 ms earlier, which
    // gives Panel.
    WIDGET_MS = 9'050;
    devolver(desktop);
    EXPECT_EQ(desktop.panel().calls, std::vector<std::string>{"focus"});

    desktop.panel().calls.clear();
    desktop.panel().visible = false;
    devolver(desktop);
    EXPECT_TRUE(desktop.panel().calls.empty());

    desktop.panel().fail_only = "is_visible";  // an error counts as hidden
    devolver(desktop);
    EXPECT_TRUE(desktop.panel().calls.empty());
}

TEST_F(Foco, NothingWhenAnotherApplicationIsAlreadyActiveOrTheWidgetNeverFocused) {
    activate(false, kEditor, 1'000);
    activate(true, 0, 2'000);
    WIDGET_MS = 2'000;
    // ours_active is false, so devolver returns at its early check.
    desktop.fake_activation.ours = false;
    devolver(desktop);
    EXPECT_TRUE(desktop.fake_activation.activated.empty());

    desktop.fake_activation.ours = true;
    // An unset widget stamp gives Nada.
    WIDGET_MS = 0;
    devolver(desktop);
    EXPECT_TRUE(desktop.fake_activation.activated.empty());
}

TEST_F(Foco, OnlyTheMainThreadHandsTheFocusBack) {
    activate(false, kEditor, 1'000);
    activate(true, 0, 2'000);
    WIDGET_MS = 2'000;
    desktop.widget().accepts_focus = true;
    // devolver leaves the worker thread before sin_foco, so accepts_focus stays true.
    std::thread([&] { devolver(desktop); }).join();
    EXPECT_TRUE(desktop.fake_activation.activated.empty());
    EXPECT_TRUE(desktop.widget().accepts_focus);
}

TEST_F(Foco, TakingTheFocusWithoutTheWidgetDoesNothing) {
    desktop.remove("widget");
    tomar(desktop);
    devolver(desktop);
    SUCCEED();
}

}  // namespace
}  // namespace volcet::foco
