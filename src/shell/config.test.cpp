/*
 * Tests the built-in configuration's identity and window values, and the defaults a window takes
 * when only its label is given. It also checks that a malformed version or address is refused, and
 * spot-checks pixels of the drawn icon.
 */
#include "shell/config.h"
#include "shell/embedded.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace volcet {
namespace {

TEST(Configuration, DefinesThePanelThenTheWidget) {
    Configuration c = builtin_configuration();
    EXPECT_EQ(c.product_name, "volcet.time");
    EXPECT_EQ(c.version, "0.5.0");
    EXPECT_EQ(c.identifier, "com.volcetmedia.time");
    EXPECT_EQ(c.package_name, "volcet-time");
    ASSERT_EQ(c.windows.size(), 2u);

    const auto& panel = c.windows[0];
    EXPECT_EQ(panel.label, "panel");
    EXPECT_EQ(panel.url, "index.html");
    EXPECT_EQ(panel.title, "volcet.time");
    EXPECT_EQ(panel.width, 460);
    EXPECT_EQ(panel.height, 760);
    EXPECT_EQ(panel.min_width, 390);
    EXPECT_EQ(panel.min_height, 620);
    EXPECT_TRUE(panel.center && panel.resizable && panel.focus && panel.visible && panel.decorations);
    EXPECT_FALSE(panel.transparent || panel.always_on_top || panel.skip_taskbar);
    EXPECT_EQ(panel.background_throttling, "disabled");

    const auto& widget = c.windows[1];
    EXPECT_EQ(widget.label, "widget");
    EXPECT_EQ(widget.url, "widget.html");
    EXPECT_EQ(widget.width, 508);
    EXPECT_EQ(widget.height, 96);
    // The widget declares no minimum size, so both optionals must stay empty.
    EXPECT_FALSE(widget.min_width || widget.min_height);
    EXPECT_FALSE(widget.center || widget.resizable || widget.focus || widget.visible || widget.decorations ||
                 widget.shadow);
    EXPECT_TRUE(widget.transparent && widget.always_on_top && widget.skip_taskbar && widget.accept_first_mouse);
    EXPECT_EQ(widget.background_throttling, "disabled");

    EXPECT_EQ(c.update_pubkey.size(), 152u);
}

TEST(Configuration, LeftOutFieldsTakeTheirDefaults) {
    auto j = nlohmann::json::parse(embedded::config_json);
    // Replaces the window list with a single window that has only a label.
    j["windows"] = nlohmann::json::array({{{"label", "bare"}}});
    Configuration c = parse_configuration(j.dump(), embedded::grants_json);
    const auto& w = c.windows.at(0);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    EXPECT_TRUE(w.resizable && w.focus && w.visible && w.decorations && w.shadow);
    EXPECT_FALSE(w.center || w.transparent || w.always_on_top || w.skip_taskbar || w.background_throttling);
}

TEST(Configuration, RefusesValuesThatCannotStand) {
    // Each case edits a fresh copy of the embedded configuration, so only one value is wrong at a
    // time.
    for (auto [key, value] : {std::pair{"version", "0.5"}, {"version", "zero.5.0"}, {"devUrl", "not a url"}}) {
        auto j = nlohmann::json::parse(embedded::config_json);
        j[key] = value;
        EXPECT_THROW(parse_configuration(j.dump(), embedded::grants_json), std::runtime_error) << key << value;
    }
}

TEST(Icon, IsAWhiteStopwatchOnARoundedBlueSquare) {
    Configuration c = builtin_configuration();
    // 32 × 32 pixels × 4 channels = 4096 bytes.
    ASSERT_EQ(c.icon_rgba.size(), 4096u);
    // Row-major, four bytes per pixel: (x, y) starts at byte (y·32 + x)·4.
    auto pixel = [&](int x, int y) { return &c.icon_rgba[(y * 32 + x) * 4]; };
    // Rounded corners leave all four corner pixels fully transparent.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    const std::uint8_t* blue = pixel(2, 16);
    EXPECT_EQ(blue[0], 0x27);
    EXPECT_EQ(blue[1], 0x83);
    EXPECT_EQ(blue[2], 0xDE);
    EXPECT_EQ(blue[3], 255);
    int white = 0;
    // A pixel counts as white when its red and blue channels are both 255. More than 60 of the
    // 1024 pixels must qualify.
    for (int i = 0; i < 1024; ++i) white += c.icon_rgba[i * 4] == 255 && c.icon_rgba[i * 4 + 2] == 255;
    EXPECT_GT(white, 60);
}

}  // namespace
}  // namespace volcet
