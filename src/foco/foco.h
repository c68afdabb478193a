// Focus hand-back: the widget takes the keyboard focus only while the person
// uses its search field, then gives it back to whoever had it.
#pragma once

#include "shell/desktop.h"

#include <cstdint>
#include <optional>

namespace volcet::foco {

// Main-thread focus stamps, milliseconds since the epoch (0 until set).
inline std::uint64_t ACTIVADA_MS = 0;      // this application last became the active one
inline std::uint64_t WIDGET_MS = 0;        // the widget last gained focus
inline std::uint64_t PANEL_FUERA_MS = 0;   // the panel last lost focus
// The last other application's window that became active; 0 for none.
inline ForeignWindow ANTERIOR = 0;

// Stamps this close together belong to one click.
inline constexpr std::uint64_t kMismoClicMs = 600;

// True when both stamps are set and at most 600 ms apart, either way.
bool juntos(std::uint64_t a, std::uint64_t b);

// Where `devolver` sends the focus, from the stamps alone.
enum class Destino { Nada, OtraApp, Panel };
Destino destino_devolver(std::uint64_t activada, std::uint64_t widget, std::uint64_t panel_fuera);

// Registers the activation observer for the life of the process. Call on the
// main thread.
void iniciar(Desktop& desktop);

// The observer's step for one activation, at the moment `now`.
void al_activarse(Desktop& desktop, const ActivatedApp& app, std::uint64_t now);

// Gives the focus back to where it came from (`widget_devolver_foco`).
void devolver(Desktop& desktop);
// Lets the widget take the keyboard focus (`widget_tomar_foco`).
void tomar(Desktop& desktop);

}  // namespace volcet::foco
