#include "main/setup.h"

#include "main/command_table.h"

#include <algorithm>

namespace volcet {

bool started_in_background(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--background") != args.end();
}

Program::Program(GtkShell& shell, std::vector<std::string> args) : shell_(shell), args_(std::move(args)) {
    register_commands(commands_, shell_);
}

std::optional<std::string> Program::setup() {
    if (started_in_background(args_))
        if (Window* panel = shell_.window("panel")) panel->hide();
    return std::nullopt;
}

void Program::on_window_event(Window& window, WindowEvent event) {
    if (event == WindowEvent::CloseRequested) window.hide();
}

}  // namespace volcet
