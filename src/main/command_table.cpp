#include "main/command_table.h"

namespace volcet {

void register_commands(Commands& commands, Desktop& desktop) {
    (void)desktop;
    commands.add("oauth_port", [](const Json&) -> Json { return 47821; });
}

}  // namespace volcet
