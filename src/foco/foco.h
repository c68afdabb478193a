// Focus hand-back: the widget takes the keyboard focus only while the person
// uses its search field, then gives it back to whoever had it.
#pragma once

#include "shell/desktop.h"

#include <cstdint>

namespace volcet::foco {

// Main-thread focus stamps, milliseconds since the epoch (0 until set).
inline std::uint64_t WIDGET_MS = 0;        // the widget last gained focus
inline std::uint64_t PANEL_FUERA_MS = 0;   // the panel last lost focus

// Registers the activation observer for the life of the process.
void iniciar(Desktop& desktop);

}  // namespace volcet::foco
