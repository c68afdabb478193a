// The program itself, above the shell: its command table, its setup routine
// and its window-event rules.
#pragma once

#include "main/commands.h"
#include "shell/gtk_shell.h"
#include "shell/platform/idle.h"
#include "shell/platform/tray.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace volcet {

// True when any argument, the program path included, is exactly
// "--background".
bool started_in_background(const std::vector<std::string>& args);

// Puts the icon in the menu bar and keeps it there; throws when it cannot.
using MakeTray = std::function<void(TrayDefinition)>;

// The setup routine: the menu-bar icon, the activation observer, the
// widget's place, then the panel hidden for a background start. Returns the
// error that ends the start when the icon cannot be made.
std::optional<std::string> run_setup(Desktop& desktop, const std::vector<std::uint8_t>& icon_rgba, int icon_size,
                                     const MakeTray& make_tray, const std::vector<std::string>& args);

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
    std::unique_ptr<IdleTime> idle_;
    std::unique_ptr<IdleTime> wayland_idle_;  // under a Wayland session only
    Commands commands_;
};

}  // namespace volcet
