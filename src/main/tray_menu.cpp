#include "main/tray_menu.h"

#include "main/show.h"

namespace volcet {

std::vector<TrayMenuItem> tray_menu() {
    return {{"open", "Abrir volcet.time"}, {"widget", "Mostrar widget"}, {"quit", "Salir"}};
}

void on_tray_menu(Desktop& desktop, std::string_view item_id) {
    if (item_id == "widget") {
        for (Window* window : desktop.windows()) {
            try {
                window->emit("mostrar-widget", nullptr);
            } catch (const std::exception&) {
            }
        }
    } else if (item_id == "open") {
        show(desktop);
    } else if (item_id == "quit") {
        desktop.quit(0);
    }
}

void on_tray_event(Desktop& desktop, TrayEvent event) {
    if (event == TrayEvent::PrimaryClick) show(desktop);
}

TraySpec tray_spec(Desktop& desktop, std::vector<std::uint8_t> icon_rgba, int icon_size) {
    TraySpec spec;
    spec.id = "volcet-time";
    spec.tooltip = "volcet.time";
    spec.icon_rgba = std::move(icon_rgba);
    spec.icon_size = spec.icon_rgba.empty() ? 0 : icon_size;
    spec.menu = tray_menu();
    spec.on_menu = [&desktop](const std::string& id) { on_tray_menu(desktop, id); };
    spec.on_event = [&desktop](TrayEvent event) { on_tray_event(desktop, event); };
    return spec;
}

}  // namespace volcet
