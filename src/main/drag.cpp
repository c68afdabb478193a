/*
 * Tracks a hand drag of the widget window. widget_agarrar records the cursor and window position
 * at the press in a process-wide grab guarded by agarre_lock. widget_arrastrar moves the window so
 * it keeps that offset from the current cursor. widget_soltar makes a last move, clears the grab,
 * stamps ULTIMO_MS and writes the position through escribir. All three are exposed as page
 * commands that take no arguments and answer null.
 */
#include "main/drag.h"

#include "main/widget_window.h"
#include "shell/clock.h"

#include <cmath>

namespace volcet {
namespace {

// Guards AGARRE, which the press, move and drop handlers all read or replace.
std::mutex agarre_lock;
std::optional<Agarre> AGARRE;

// The cursor is read before the lock is taken, so the lock covers only the copy of the grab and
// the arithmetic.
std::optional<Point> destino_ahora(Desktop& desktop) {
    std::optional<Point> cursor = desktop.cursor_position();
    std::lock_guard<std::mutex> lock(agarre_lock);
    return destino(cursor, AGARRE);
}

}  // namespace

std::optional<Point> destino(std::optional<Point> cursor, const std::optional<Agarre>& agarre) {
    if (!cursor || !agarre) return std::nullopt;
    // Keeps the press-time offset between window and cursor. With the grab's cursor at (100,50)
    // and window at (900,20), cursor (150.5,60.5) gives 950.5 and 30.5, which std::round takes
    // half away from zero to 951 and 31.
    return Point{std::round(cursor->x + agarre->ventana.x - agarre->cursor.x),
                 std::round(cursor->y + agarre->ventana.y - agarre->cursor.y)};
}

std::optional<Agarre> agarre_actual() {
    std::lock_guard<std::mutex> lock(agarre_lock);
    return AGARRE;
}

void widget_agarrar(Desktop& desktop) {
    try {
        Window* widget = desktop.window("widget");
        if (!widget) return;  // the previous grab stays
        std::optional<Point> cursor = desktop.cursor_position();
        Point ventana = widget->position();
        std::lock_guard<std::mutex> lock(agarre_lock);
        // A press with no known cursor clears the grab rather than keeping an older one, so later
        // moves do nothing until the next press.
        if (cursor)
            AGARRE = Agarre{*cursor, ventana};
        else
            AGARRE.reset();
    } catch (const std::exception&) {
    }
}

void widget_arrastrar(Desktop& desktop) {
    try {
        Window* widget = desktop.window("widget");
        if (!widget) return;
        // Nothing moves when the cursor or the grab is missing; the grab is read under the lock
        // inside destino_ahora.
        if (std::optional<Point> d = destino_ahora(desktop)) widget->move_to(*d);
    } catch (const std::exception&) {
    }
}

// Stamps the drop with the current clock; tests call the overload below with their own time.
void widget_soltar(Desktop& desktop) { widget_soltar(desktop, now_ms()); }

void widget_soltar(Desktop& desktop, std::uint64_t now) {
    std::optional<Point> d;
    // The target must be computed before the grab is cleared, since destino needs the grab.
    ignoring_failure([&] { d = destino_ahora(desktop); });
    {
        std::lock_guard<std::mutex> lock(agarre_lock);
        AGARRE.reset();
    }
    Window* widget = desktop.window("widget");
    // The grab is already cleared here, so a drop without a widget or a target still leaves no
    // stale grab.
    if (!widget || !d) return;
    ignoring_failure([&] { widget->move_to(*d); });
    // The moves the drop causes are not saved a second time.
    ULTIMO_MS.store(now, std::memory_order_relaxed);
    // Writes the rounded drop target, not a position read back from the window.
    escribir(desktop, d->x, d->y);
}

void register_drag_commands(Commands& commands, Desktop& desktop) {
    // The handlers capture desktop by reference, so it must outlive the Commands table.
    commands.add("widget_agarrar", [&desktop](const Json&) -> Json {
        widget_agarrar(desktop);
        return nullptr;
    });
    commands.add("widget_arrastrar", [&desktop](const Json&) -> Json {
        widget_arrastrar(desktop);
        return nullptr;
    });
    commands.add("widget_soltar", [&desktop](const Json&) -> Json {
        widget_soltar(desktop);
        return nullptr;
    });
}

}  // namespace volcet
