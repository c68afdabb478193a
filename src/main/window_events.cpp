#include "main/window_events.h"

#include "foco/foco.h"
#include "main/widget_window.h"
#include "shell/clock.h"

namespace volcet {

void on_window_event(Desktop& desktop, Window& window, WindowEvent event,
                     std::chrono::system_clock::time_point (*now)()) {
    const bool widget = window.label() == "widget";
    const bool panel = window.label() == "panel";
    switch (event) {
        case WindowEvent::Moved:
            if (widget) guardar(desktop, false);
            break;
        case WindowEvent::CloseRequested:
            // The shell has already refused the close: the window lives on.
            if (widget) guardar(desktop, true);
            ignoring_failure([&] { window.hide(); });
            break;
        case WindowEvent::FocusGained:
            if (widget) foco::WIDGET_MS = epoch_ms(now());
            break;
        case WindowEvent::FocusLost:
            if (panel) foco::PANEL_FUERA_MS = epoch_ms(now());
            // Accepting the focus lasts while the widget has it (its search
            // field asked for it); a switcher closed any way but the
            // hand-back must not leave the widget taking the focus.
            if (widget) ignoring_failure([&] { window.set_accepts_focus(false); });
            break;
        default:
            break;
    }
}

}  // namespace volcet
