#pragma once

#include "main/commands.h"

namespace volcet {

// The program's page commands, by exact name.
void register_commands(Commands& commands, Desktop& desktop);

}  // namespace volcet
