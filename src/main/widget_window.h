// The widget window's native side: size, visibility, placement and the saved
// position.
#pragma once

#include "shell/desktop.h"

namespace volcet {

// Puts the widget at its saved point, or at the top-right corner of the
// current monitor when there is none or it lies off every monitor.
void place(Desktop& desktop);

// Saves the widget's position; unforced, nothing when the last save is less
// than 400 ms old. Keeps its errors to itself.
void guardar(Desktop& desktop, bool force);

}  // namespace volcet
