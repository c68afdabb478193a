/*
 * Runs the program's start-time setup and connects the Program object to the shell. run_setup
 * makes the tray first and, if that throws, returns the exception text and skips every later step.
 * Otherwise it calls foco::iniciar and place, then hides the panel when "--background" is among
 * the arguments. The Program constructor builds the idle-time sources and registers the commands
 * with them; setup() passes the shell's configured icon to run_setup and installs the resulting
 * tray through set_tray.
 */
#include "main/setup.h"

#include "foco/foco.h"
#include "main/command_table.h"
#include "main/tray_menu.h"
#include "main/widget_window.h"
#include "main/window_events.h"

#include <algorithm>
#include <cstdlib>

namespace volcet {

bool started_in_background(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--background") != args.end();
}

std::optional<std::string> run_setup(Desktop& desktop, const std::vector<std::uint8_t>& icon_rgba, int icon_size,
                                     const MakeTray& make_tray, const std::vector<std::string>& args) {
    try {
        make_tray(tray_definition(desktop, icon_rgba, icon_size));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    foco::iniciar(desktop);
    place(desktop);
    if (started_in_background(args)) {
        // A missing panel window is skipped, and a failing hide is ignored, so a background start
        // cannot fail setup at this step.
        if (Window* panel = desktop.window("panel")) ignoring_failure([&] { panel->hide(); });
    }
    return std::nullopt;
}

Program::Program(GtkShell& shell, std::vector<std::string> args)
    : shell_(shell), args_(std::move(args)), idle_(std::make_unique<X11IdleTime>()) {
    // Connected from the start, so the notifications exist by the first poll.
    if (is_wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE")))
        wayland_idle_ = std::make_unique<WaylandIdleTime>();
    // The Wayland source is passed as a pointer that may be null, because it exists only when
    // is_wayland_session reports a Wayland session.
    register_commands(commands_, shell_, *idle_, wayland_idle_.get());
}

std::optional<std::string> Program::setup() {
    const Configuration& config = shell_.config();
    return run_setup(
        shell_, config.icon_rgba, config.icon_size,
        [this](TrayDefinition definition) { shell_.set_tray(make_status_notifier_tray(std::move(definition))); }, args_);
}

void Program::on_window_event(Window& window, WindowEvent event) { volcet::on_window_event(shell_, window, event); }

}  // namespace volcet
