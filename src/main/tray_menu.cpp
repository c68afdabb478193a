/*
 * Builds the tray icon's description and routes its menu picks and clicks to the desktop.
 * tray_definition combines the fixed item list with two callbacks that capture the desktop by
 * reference, so the desktop must outlive any tray made from the definition. The callbacks dispatch
 * on the item id string.
 */
#include "main/tray_menu.h"

#include "main/show.h"

namespace volcet {

std::vector<TrayMenuItem> tray_menu() {
    return {{"open", "Abrir volcet.time"}, {"widget", "Mostrar widget"}, {"quit", "Salir"}};
}

void on_tray_menu(Desktop& desktop, std::string_view item_id) {
    if (item_id == "widget") {
        desktop.emit_all("mostrar-widget", nullptr);
    } else if (item_id == "open") {
        show(desktop);
    } else if (item_id == "quit") {
        desktop.quit(0);
    }
}

void on_tray_event(Desktop& desktop, TrayEvent event) {
    if (event == TrayEvent::PrimaryClick) show(desktop);
}

TrayDefinition tray_definition(Desktop& desktop, std::vector<std::uint8_t> icon_rgba, int icon_size) {
    TrayDefinition definition;
    definition.id = "volcet-time";
    definition.tooltip = "volcet.time";
    definition.icon_rgba = std::move(icon_rgba);
    // With no pixels the size is forced to 0, so an empty image never claims a size.
    definition.icon_size = definition.icon_rgba.empty() ? 0 : icon_size;
    definition.menu = tray_menu();
    definition.on_menu = [&desktop](const std::string& id) { on_tray_menu(desktop, id); };
    definition.on_event = [&desktop](TrayEvent event) { on_tray_event(desktop, event); };
    return definition;
}

}  // namespace volcet
