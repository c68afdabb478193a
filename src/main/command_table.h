#pragma once

#include "main/commands.h"
#include "shell/platform/idle.h"

namespace volcet {

// The program's page commands, by exact name. `idle` answers under X11;
// under a Wayland session Mutter's monitor is asked, else `wayland_idle`
// (the compositor's idle notifications) when there is one.
void register_commands(Commands& commands, Desktop& desktop, IdleTime& idle, IdleTime* wayland_idle = nullptr);

}  // namespace volcet
