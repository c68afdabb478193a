// The menu-bar icon: an image, a tooltip and a flat menu of text items. The
// program supplies the menu and the two handlers; the desktop decides how the
// icon is drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace volcet {

struct TrayMenuItem {
    std::string id;    // handed to the menu handler when chosen
    std::string text;
};

// What the person did to the icon itself (not to its menu).
enum class TrayEvent {
    PrimaryClick,    // primary button released on the icon
    SecondaryClick,  // the host asks for the context menu
    MiddleClick,
    Scroll,
};

struct TrayDefinition {
    std::string id;
    std::string tooltip;
    std::vector<std::uint8_t> icon_rgba;  // 8-bit RGBA, rows top to bottom; empty: no image
    int icon_size = 0;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(TrayEvent)> on_event;
};

class Tray {
public:
    virtual ~Tray() = default;
};

// RGBA rows to the ARGB32 big-endian pixels the tray protocol carries.
std::vector<std::uint8_t> rgba_to_argb_network_order(const std::vector<std::uint8_t>& rgba);

// The icon as a StatusNotifierItem on the session bus with its menu exported
// over com.canonical.dbusmenu. It registers with the session's
// StatusNotifierWatcher, and again whenever a watcher appears; no watcher yet
// is not an error. Throws std::runtime_error when the item or its menu cannot
// be made. Main thread only.
std::unique_ptr<Tray> make_status_notifier_tray(TrayDefinition definition);

}  // namespace volcet
