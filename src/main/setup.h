// The program itself, above the shell: its command table, its setup routine
// and its window-event rules.
#pragma once

#include "main/commands.h"
#include "shell/gtk_shell.h"

#include <optional>
#include <string>
#include <vector>

namespace volcet {

// True when any argument, the program path included, is exactly
// "--background".
bool started_in_background(const std::vector<std::string>& args);

class Program {
public:
    Program(GtkShell& shell, std::vector<std::string> args);

    Commands& commands() { return commands_; }
    // Runs once when the windows exist; an error ends the start.
    std::optional<std::string> setup();
    void on_window_event(Window& window, WindowEvent event);

private:
    GtkShell& shell_;
    std::vector<std::string> args_;
    Commands commands_;
};

}  // namespace volcet
