// The widget window's native side: size, visibility, placement and the saved
// position.
#pragma once

#include "main/commands.h"
#include "shell/desktop.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace volcet {

// When the widget position was last saved (or a save was last attempted),
// ms since the epoch; 0 at start. Written by `guardar` and by the drop of a
// hand drag, both on the main thread.
inline std::atomic<std::uint64_t> ULTIMO_MS{0};

// Saves closer together than this are skipped, unless forced.
inline constexpr std::uint64_t kGuardarCadaMs = 400;

// --- pure rules ---

// The saved point from the text of "widget-pos.json"; none when the text is
// not one JSON object with numeric `puntos_x` and `puntos_y`.
std::optional<Point> leer_posicion(std::string_view text);
// The exact bytes of "widget-pos.json" for a position.
std::string bytes_posicion(double x, double y);
// True when the monitor accepts a saved top-left corner: less than 40 points
// outside its left and top edges, more than 40 inside its right and bottom.
bool acepta(const Monitor& monitor, Point p);
// The first monitor that accepts the point, in the order given.
std::optional<Point> punto_aceptado(const std::vector<Monitor>& monitors, Point p);
// The top-right corner of a monitor for a window of this outer width.
Point esquina(const Monitor& monitor, double ancho);
// Whether an unforced save at `now` may write, given the last attempt.
bool toca_guardar(std::uint64_t now, std::uint64_t ultimo);

// --- the operations ---

// The position file's path, creating the folder; none when the configuration
// folder cannot be named.
std::optional<std::filesystem::path> ruta(Desktop& desktop);
// Writes the position (rounded) to the file; failures are ignored.
void escribir(Desktop& desktop, double x, double y);

// Puts the widget at its saved point, or at the top-right corner of the
// current monitor when there is none or it lies off every monitor.
void place(Desktop& desktop);

// Saves the widget's position; unforced, nothing when the last save is less
// than 400 ms old. Keeps its errors to itself.
void guardar(Desktop& desktop, bool force);
void guardar(Desktop& desktop, bool force, std::uint64_t now);

// The widget's page commands: `widget_size`, `set_widget_visible`.
void register_widget_window_commands(Commands& commands, Desktop& desktop);

}  // namespace volcet
