#pragma once

#include "main/commands.h"
#include "shell/platform/idle.h"

namespace volcet {

// The program's page commands, by exact name.
void register_commands(Commands& commands, Desktop& desktop, IdleTime& idle);

}  // namespace volcet
