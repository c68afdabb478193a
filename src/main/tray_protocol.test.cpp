// The menu-bar icon as a tray host sees it, over a real session bus (run
// under dbus-run-session; skipped without one).
#include "main/fake_desktop.h"
#include "main/tray_menu.h"
#include "shell/icon.h"
#include "shell/platform/tray.h"
#include "sni_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace volcet {
namespace {

using testing::FakeDesktop;
using testing::SniHost;
using testing::spin_until;
using Names = std::vector<std::string>;

// Each test gets its own fake desktop, a fresh in-process tray host and the tray under test; tests
// make the tray with make_tray once the host's watcher is up, except where that order is what is
// being tested.
class TrayProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a session bus address the test is skipped instead of failing, and host stays
        // null.
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a D-Bus session bus: run the tests under dbus-run-session";
        host = std::make_unique<SniHost>();
    }

    // The same 32-pixel stopwatch image sets both the pixels and the size, so the IconPixmap
    // checks can compare against draw_stopwatch_icon(32).
    void make_tray() { tray = make_status_notifier_tray(tray_definition(desktop, draw_stopwatch_icon(32), 32)); }

    // Registered, with the item's well-known name.
    std::string registered_service() {
        EXPECT_TRUE(host->wait_registrations(1)) << "the item never registered";
        // After a failed wait this returns an empty name, so the caller's later expectations
        // report the failure instead of reading an empty list.
        return host->registrations().empty() ? std::string() : host->registrations().back();
    }

    FakeDesktop desktop;
    std::unique_ptr<SniHost> host;
    std::unique_ptr<Tray> tray;
};

TEST_F(TrayProtocol, RegistersWithTheWatcherAndShowsItsProperties) {
    ASSERT_TRUE(host->start_watcher());
    make_tray();
    std::string service = registered_service();
    // The expected well-known name is built from this process id with the suffix 1, because each
    // test makes exactly one tray.
    EXPECT_EQ(service, "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The name must be owned by this process's own session connection, which shows the item was
    // registered from here.
    EXPECT_EQ(host->name_owner(service), g_dbus_connection_get_unique_name(own));
    g_object_unref(own);

    std::string error;
    auto props = host->item_properties(service, &error);
    ASSERT_TRUE(props) << error;
    EXPECT_EQ((*props)["Id"], "volcet-time");
    EXPECT_EQ((*props)["ToolTip"]["title"], "volcet.time");
    EXPECT_EQ((*props)["ItemIsMenu"], false);
    EXPECT_EQ((*props)["Menu"], "/MenuBar");
    EXPECT_EQ((*props)["Category"], "ApplicationStatus");
    EXPECT_EQ((*props)["Status"], "Active");
    // An empty IconName leaves the host to draw the icon from IconPixmap.
    EXPECT_EQ((*props)["IconName"], "");

    const auto& pixmaps = (*props)["IconPixmap"];
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0]["width"], 32);
    EXPECT_EQ(pixmaps[0]["height"], 32);
    const auto& argb = pixmaps[0]["argb"];
    // Four bytes per pixel: 32 × 32 × 4 = 4096.
    ASSERT_EQ(argb.size(), 32u * 32 * 4);
    auto pixel = [&](int x, int y) {
        // Row-major offset: pixel (2, 16) starts at (16 × 32 + 2) × 4 = 2056.
        std::size_t i = (static_cast<std::size_t>(y) * 32 + x) * 4;
        return std::vector<int>{argb[i], argb[i + 1], argb[i + 2], argb[i + 3]};
    };
    EXPECT_EQ(pixel(0, 0)[0], 0) << "corners are transparent";
    EXPECT_EQ(pixel(2, 16), (std::vector<int>{0xFF, 0x27, 0x83, 0xDE})) << "alpha first, then #2783DE";
    // The whole image is the window icon, reordered to ARGB.
    EXPECT_EQ(argb.get<std::vector<std::uint8_t>>(), rgba_to_argb_network_order(draw_stopwatch_icon(32)));
}

TEST_F(TrayProtocol, PrimaryActivationShowsThePanelAndNothingElseDoes) {
    ASSERT_TRUE(host->start_watcher());
    make_tray();
    std::string service = registered_service();
    // The panel starts hidden so that any method that wrongly showed it would be visible in the
    // checks below.
    desktop.panel().visible = false;

    std::string error;
    // None of these item methods may show, focus or emit; the empty call list and unchanged
    // visibility afterwards show they were ignored.
    for (const char* method : {"ContextMenu", "SecondaryActivate", "Scroll"}) {
        ASSERT_TRUE(host->item_method(service, method, &error)) << method << ": " << error;
    }
    EXPECT_TRUE(desktop.panel().calls.empty());
    EXPECT_FALSE(desktop.panel().visible);

    ASSERT_TRUE(host->item_method(service, "Activate", &error)) << error;
    // Activate reaches show() through on_tray_event, and show's four steps appear in order on the
    // fake panel.
    EXPECT_EQ(desktop.panel().calls, (Names{"show", "unminimize", "focus", "emit"}));
    EXPECT_EQ(desktop.panel().events, Names{"panel-visible"});
    EXPECT_TRUE(desktop.widget().events.empty());
    EXPECT_TRUE(desktop.quits.empty());
}

TEST_F(TrayProtocol, MenuHasTheThreeItemsAndEachDoesItsWork) {
    ASSERT_TRUE(host->start_watcher());
    make_tray();
    std::string service = registered_service();
    auto props = host->item_properties(service);
    ASSERT_TRUE(props);
    std::string menu_path = (*props)["Menu"];

    std::string error;
    auto layout = host->menu_layout(service, menu_path, &error);
    ASSERT_TRUE(layout) << error;
    // Exactly three top-level entries, in tray_menu's order, with no separators and no submenus.
    ASSERT_EQ(layout->size(), 3u);
    const char* labels[] = {"Abrir volcet.time", "Mostrar widget", "Salir"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& entry = (*layout)[i];
        EXPECT_EQ(entry.properties.value("label", ""), labels[i]);
        EXPECT_NE(entry.properties.value("type", "standard"), "separator");
        EXPECT_TRUE(entry.properties.value("enabled", true));
        EXPECT_TRUE(entry.properties.value("visible", true));
        EXPECT_FALSE(entry.properties.contains("shortcut"));
        EXPECT_EQ(entry.children, 0);
    }

    auto click = [&](int index) {
        std::string e;
        ASSERT_TRUE(host->menu_click(service, menu_path, (*layout)[index].id, &e)) << e;
    };
    click(1);
    // Menu clicks arrive asynchronously over the bus, so each check spins the main loop for up to
    // 5000 ms until the effect appears.
    ASSERT_TRUE(spin_until([&] { return !desktop.widget().events.empty(); }, 5000));
    // emit_all reaches both windows, but the widget item must leave the panel's visibility
    // unchanged.
    EXPECT_EQ(desktop.panel().events, Names{"mostrar-widget"});
    EXPECT_EQ(desktop.widget().events, Names{"mostrar-widget"});
    EXPECT_TRUE(desktop.panel().visible);

    // The panel is hidden again so that the open item's effect, the panel becoming visible, can be
    // observed.
    desktop.panel().visible = false;
    click(0);
    ASSERT_TRUE(spin_until([&] { return desktop.panel().visible; }, 5000));
    EXPECT_EQ(desktop.panel().events, (Names{"mostrar-widget", "panel-visible"}));
    EXPECT_TRUE(desktop.quits.empty());

    // The quit item ends the process with status 0, which the fake desktop records instead of
    // exiting.
    click(2);
    ASSERT_TRUE(spin_until([&] { return !desktop.quits.empty(); }, 5000));
    EXPECT_EQ(desktop.quits, std::vector<int>{0});
}

TEST_F(TrayProtocol, RegistersAgainWheneverAWatcherAppears) {
    // With no watcher on the bus the tray is still made, and making it must not throw.
    make_tray();  // no watcher yet: not an error
    // Spins for 200 ms with a condition that never holds, giving any stray registration time to
    // arrive.
    spin_until([] { return false; }, 200);
    EXPECT_TRUE(host->registrations().empty());

    ASSERT_TRUE(host->start_watcher());
    ASSERT_TRUE(host->wait_registrations(1));

    // The desktop's tray restarts: a new watcher, on another connection.
    host->stop_watcher();
    // Dropping the old host closes its connection, so the next watcher lives on another
    // connection, as when a desktop's tray restarts.
    host.reset();
    auto next = std::make_unique<SniHost>();
    ASSERT_TRUE(next->start_watcher());
    ASSERT_TRUE(next->wait_registrations(1)) << "the item did not register with the new watcher";
    // The item registers again under the same name, not as a second item.
    EXPECT_EQ(next->registrations()[0], "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");
}

TEST_F(TrayProtocol, ReleasesItsNameWhenDestroyed) {
    ASSERT_TRUE(host->start_watcher());
    make_tray();
    std::string service = registered_service();
    tray.reset();
    // Destroying the tray must release its well-known name; the host then reports no owner within
    // 5000 ms.
    EXPECT_TRUE(spin_until([&] { return host->name_owner(service).empty(); }, 5000));
}

}  // namespace
}  // namespace volcet
