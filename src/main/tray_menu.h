// The menu-bar icon's menu and what its items and clicks do.
#pragma once

#include "shell/desktop.h"
#include "shell/platform/tray.h"

#include <string_view>
#include <vector>

namespace volcet {

// "Abrir volcet.time", "Mostrar widget", "Salir", in that order.
std::vector<TrayMenuItem> tray_menu();

// open: show the panel; widget: "mostrar-widget" to every window; quit: end
// the process with status 0; any other id: nothing.
void on_tray_menu(Desktop& desktop, std::string_view item_id);

// A primary click on the icon shows the panel; every other event is ignored
// (the host opens the menu on a secondary click by itself).
void on_tray_event(Desktop& desktop, TrayEvent event);

// The icon: id, tooltip, image, menu and the two handlers above.
TrayDefinition tray_definition(Desktop& desktop, std::vector<std::uint8_t> icon_rgba, int icon_size);

}  // namespace volcet
