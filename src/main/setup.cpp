#include "main/setup.h"

#include "foco/foco.h"
#include "main/command_table.h"
#include "main/widget_window.h"
#include "shell/clock.h"

#include <algorithm>

namespace volcet {

bool started_in_background(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--background") != args.end();
}

Program::Program(GtkShell& shell, std::vector<std::string> args) : shell_(shell), args_(std::move(args)) {
    register_commands(commands_, shell_);
}

std::optional<std::string> Program::setup() {
    foco::iniciar(shell_);
    place(shell_);
    if (started_in_background(args_))
        if (Window* panel = shell_.window("panel")) panel->hide();
    return std::nullopt;
}

void Program::on_window_event(Window& window, WindowEvent event) {
    const bool widget = window.label() == "widget";
    switch (event) {
    case WindowEvent::Moved:
        if (widget) guardar(shell_, false);
        break;
    case WindowEvent::CloseRequested:
        if (widget) guardar(shell_, true);
        window.hide();
        break;
    case WindowEvent::FocusGained:
        if (widget) foco::WIDGET_MS = now_ms();
        break;
    case WindowEvent::FocusLost:
        if (window.label() == "panel") foco::PANEL_FUERA_MS = now_ms();
        break;
    default:
        break;
    }
}

}  // namespace volcet
