/*
 * Keeps the widget window's position across runs and answers its two page commands. The position
 * file holds one JSON object with whole-number puntos_x and puntos_y. leer_posicion and
 * bytes_posicion convert it to and from a Point, and punto_aceptado uses acepta to check that a
 * saved point still sits well inside some monitor. place reads the file through ruta and falls
 * back to esquina on a monitor; guardar writes through escribir, thinned by toca_guardar against
 * the shared ULTIMO_MS stamp.
 */
#include "main/widget_window.h"

#include "shell/clock.h"
#include "shell/files.h"

#include <cmath>
#include <cstdio>
#include <system_error>

namespace volcet {
namespace {

constexpr double kBorde = 40;
constexpr const char* kArchivo = "widget-pos.json";
// Far above the 40-odd bytes the program writes: anything bigger is not ours.
constexpr std::size_t kMaxArchivo = 4096;

// The throw becomes the command's error answer "widget", as the tests show.
Window& widget_or_fail(Desktop& desktop) {
    Window* w = desktop.window("widget");
    if (!w) throw Failure("widget");
    return *w;
}

// Half away from zero, as a plain integer; "-0" for values that round to
// zero from below.
std::string entero(double v) {
    // std::round sends halves away from zero (-12.5 to -13, 2.5 to 3), and -0.4 becomes -0.0,
    // which %.0f prints as "-0"; the buffer fits the %.0f text of any finite double, which runs
    // past 300 digits.
    double r = std::round(v);
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", r);
    return buf;
}

}  // namespace

std::optional<Point> leer_posicion(std::string_view text) {
    // The parser would skip a byte-order mark, but the file must be exactly one JSON value.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The last argument turns off exceptions, so any syntax error, including text after the
    // object, gives a discarded value instead.
    Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto x = doc.find("puntos_x");
    auto y = doc.find("puntos_y");
    // Missing keys, strings, null or other non-numbers give none; extra keys are ignored.
    if (x == doc.end() || y == doc.end() || !x->is_number() || !y->is_number()) return std::nullopt;
    return Point{x->get<double>(), y->get<double>()};
}

std::string bytes_posicion(double x, double y) {
    return "{\"puntos_x\":" + entero(x) + ",\"puntos_y\":" + entero(y) + "}";
}

// Example on a 1440x900 monitor at the origin: x = -39 passes (0 < 1), x = -40 fails (0 < 0), x =
// 1399 passes (1399 < 1400), x = 1400 fails.
bool acepta(const Monitor& m, Point p) {
    const Rect& a = m.area;
    return a.origin.x < p.x + kBorde && a.origin.y < p.y + kBorde &&
           p.x < a.origin.x + a.size.width - kBorde && p.y < a.origin.y + a.size.height - kBorde;
}

// Returns the point unchanged, not the monitor; an empty list gives none.
std::optional<Point> punto_aceptado(const std::vector<Monitor>& monitors, Point p) {
    for (const Monitor& m : monitors)
        if (acepta(m, p)) return p;
    return std::nullopt;
}

// Example: a 1920-wide monitor at x 1440 and a 508-wide window give x 2852 at the monitor's top.
Point esquina(const Monitor& m, double ancho) {
    return {m.area.size.width + m.area.origin.x - ancho, m.area.origin.y};
}

// A clock that went back gives 0 elapsed, so unforced saves wait until it passes ultimo by 400 ms
// again.
bool toca_guardar(std::uint64_t now, std::uint64_t ultimo) {
    std::uint64_t pasado = now > ultimo ? now - ultimo : 0;
    return pasado >= kGuardarCadaMs;
}

std::optional<std::filesystem::path> ruta(Desktop& desktop) {
    std::optional<std::filesystem::path> folder = desktop.config_folder();
    if (!folder) return std::nullopt;
    ensure_folder(*folder, 0700, true);  // a failure shows at the write
    return *folder / kArchivo;
}

void escribir(Desktop& desktop, double x, double y) {
    std::optional<std::filesystem::path> path = ruta(desktop);
    if (!path) return;
    write_file_replacing(*path, bytes_posicion(x, y), 0600);
}

void place(Desktop& desktop) {
    Window* widget = desktop.window("widget");
    if (!widget) return;
    std::optional<Point> saved;
    // Any exception while naming, reading or parsing the file leaves saved empty, so the corner is
    // used.
    try {
        if (std::optional<std::filesystem::path> path = ruta(desktop))
            if (std::optional<std::string> text = read_small_file(*path, kMaxArchivo))
                if (std::optional<Point> read = leer_posicion(*text))
                    saved = punto_aceptado(desktop.monitors(), *read);
    } catch (const std::exception&) {
        // Any failure means the default corner.
    }
    // A failed move to an accepted point ends here; the corner is not tried.
    if (saved) {
        ignoring_failure([&] { widget->move_to(*saved); });
        return;
    }
    // The window's own monitor first, then the primary; with neither the window stays where it is.
    std::optional<Monitor> monitor;
    ignoring_failure([&] { monitor = widget->current_monitor(); });
    if (!monitor) ignoring_failure([&] { monitor = desktop.primary_monitor(); });
    if (!monitor) return;
    double ancho = 0;  // an unknown outer size puts the left edge at the corner
    ignoring_failure([&] { ancho = widget->outer_size().width; });
    ignoring_failure([&] { widget->move_to(esquina(*monitor, ancho)); });
}

void guardar(Desktop& desktop, bool force) { guardar(desktop, force, now_ms()); }

void guardar(Desktop& desktop, bool force, std::uint64_t now) {
    // A skipped call returns before the store, so the stamp keeps the last attempt; an attempt
    // that finds no widget or fails still counts, since the stamp is stored first.
    if (!force && !toca_guardar(now, ULTIMO_MS.load(std::memory_order_relaxed))) return;
    ULTIMO_MS.store(now, std::memory_order_relaxed);
    try {
        Window* widget = desktop.window("widget");
        if (!widget) return;
        Point p = widget->position();
        escribir(desktop, p.x, p.y);
    } catch (const std::exception&) {
    }
}

void register_widget_window_commands(Commands& commands, Desktop& desktop) {
    commands.add("widget_size", [&desktop](const Json& args) -> Json {
        double ancho = number_arg(args, "widget_size", "ancho");
        double alto = number_arg(args, "widget_size", "alto");
        widget_or_fail(desktop).resize({ancho, alto});
        return nullptr;
    });
    commands.add("set_widget_visible", [&desktop](const Json& args) -> Json {
        bool visible = bool_arg(args, "set_widget_visible", "visible");
        Window& widget = widget_or_fail(desktop);
        // set_always_on_top runs first; if it throws, the command answers that failure and the
        // widget is neither placed nor shown.
        if (visible) {
            widget.set_always_on_top(true);
            place(desktop);
            widget.show_without_focus();
        } else {
            widget.hide();
        }
        return nullptr;
    });
}

}  // namespace volcet
