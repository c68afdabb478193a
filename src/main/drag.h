// Hand drag of the widget: the page tells when a press starts, moves and
// ends; the window follows the system cursor from where it was grabbed.
#pragma once

#include "main/commands.h"
#include "shell/desktop.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace volcet {

// The grab: the cursor and the widget's outer position at the press, in
// logical points.
struct Agarre {
    Point cursor;
    Point ventana;
};

// The window position that follows the cursor: c + p0 − c0 per coordinate,
// rounded half away from zero; none without a cursor or a grab.
std::optional<Point> destino(std::optional<Point> cursor, const std::optional<Agarre>& agarre);

void widget_agarrar(Desktop& desktop);
void widget_arrastrar(Desktop& desktop);
void widget_soltar(Desktop& desktop);
void widget_soltar(Desktop& desktop, std::uint64_t now);

// The recorded grab (for tests and diagnostics).
std::optional<Agarre> agarre_actual();

void register_drag_commands(Commands& commands, Desktop& desktop);

}  // namespace volcet
