/*
 * Decides where the keyboard focus goes when the widget gives it up, judging from three
 * millisecond stamps and the last other application's window. iniciar records the calling thread
 * as the main one and hooks al_activarse into the desktop's activation watch. al_activarse then
 * keeps ACTIVADA_MS and ANTERIOR current and signals the widget when another application takes
 * over. tomar lets the widget accept focus and focuses it. devolver does nothing off the main
 * thread; otherwise it picks a target with destino_devolver and always ends with the widget
 * refusing focus. Exceptions from window calls are swallowed, so neither command throws.
 */
#include "foco/foco.h"

#include "shell/clock.h"

#include <thread>

namespace volcet::foco {
namespace {

// Empty until iniciar runs, so devolver does nothing before then.
std::optional<std::thread::id> hilo_principal;

bool en_hilo_principal() { return hilo_principal && *hilo_principal == std::this_thread::get_id(); }

}  // namespace

bool juntos(std::uint64_t a, std::uint64_t b) {
    // Zero means the stamp was never set, so juntos(0, 500) is false even though the two values
    // are 500 apart.
    if (a == 0 || b == 0) return false;
    // The larger value minus the smaller avoids unsigned wraparound. 10'000 and 10'600 give 600,
    // which is true; 10'601 gives 601, which is false.
    return (a > b ? a - b : b - a) <= kMismoClicMs;
}

Destino destino_devolver(std::uint64_t activada, std::uint64_t widget, std::uint64_t panel_fuera) {
    // The activation rule is checked first. With all three stamps at 10'000 the result is OtraApp,
    // not Panel.
    if (juntos(widget, activada)) return Destino::OtraApp;
    if (juntos(widget, panel_fuera)) return Destino::Panel;
    return Destino::Nada;
}

void iniciar(Desktop& desktop) {
    hilo_principal = std::this_thread::get_id();
    Activation* activation = desktop.activation();
    if (!activation) return;
    // The lambda holds desktop by reference, so desktop must outlive the watch. Each event is
    // stamped with the clock at the moment it arrives.
    activation->watch([&desktop](const ActivatedApp& app) { al_activarse(desktop, app, now_ms()); });
}

void al_activarse(Desktop& desktop, const ActivatedApp& app, std::uint64_t now) {
    if (app.ours) {
        // Focus moving between our own windows is no activation.
        if (app.owner_changed) ACTIVADA_MS = now;
        return;
    }
    // A zero window leaves ANTERIOR at its previous value.
    if (app.window == 0) return;
    ANTERIOR = app.window;
    // The same application only moved to another of its windows: keep that
    // window as the one to return to, but it is no new activation.
    if (!app.owner_changed) return;
    if (Window* widget = desktop.window("widget")) {
        // The signal is sent whether or not the widget is shown, and a failure here is ignored.
        ignoring_failure([&] { widget->emit("otra-app-activa", nullptr); });
    }
}

void devolver(Desktop& desktop) {
    // Other threads return before sin_foco, so the widget keeps accepting focus.
    if (!en_hilo_principal()) return;
    Window* widget = desktop.window("widget");
    // Whatever happens below, the widget stops taking the focus by itself.
    auto sin_foco = [&] {
        if (widget) ignoring_failure([&] { widget->set_accepts_focus(false); });
    };
    Activation* activation = desktop.activation();
    // With no activation source, or another application already active, there is no focus to hand
    // back.
    if (!activation || !activation->ours_active()) {
        sin_foco();
        return;
    }
    try {
        switch (destino_devolver(ACTIVADA_MS, WIDGET_MS, PANEL_FUERA_MS)) {
        case Destino::OtraApp:
            // ANTERIOR is checked for existence first, because the remembered window may have
            // closed.
            if (ANTERIOR != 0 && activation->exists(ANTERIOR)) activation->activate(ANTERIOR);
            break;
        case Destino::Panel:
            if (Window* panel = desktop.window("panel")) {
                bool visible = false;
                try {
                    visible = panel->is_visible();
                } catch (const std::exception&) {
                }
                // An is_visible that throws leaves visible false, so a failing panel is treated as
                // hidden.
                if (visible) panel->focus();
            }
            break;
        case Destino::Nada:
            break;
        }
    } catch (const std::exception&) {
    }
    // Reached after every outcome, including exceptions caught above.
    sin_foco();
}

void tomar(Desktop& desktop) {
    Window* widget = desktop.window("widget");
    if (!widget) return;
    try {
        // If set_accepts_focus throws, focus is skipped.
        widget->set_accepts_focus(true);
        widget->focus();
    } catch (const std::exception&) {
    }
}

}  // namespace volcet::foco
