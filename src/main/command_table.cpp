#include "main/command_table.h"

#include "main/show.h"

namespace volcet {

void register_commands(Commands& commands, Desktop& desktop, IdleTime& idle) {
    commands.add("oauth_port", [](const Json&) -> Json { return 47821; });
    commands.add("show_panel", [&desktop](const Json&) -> Json {
        show(desktop);
        return nullptr;
    });
    // Every call asks the desktop again: no caching.
    commands.add("inactividad_segundos", [&idle](const Json&) -> Json { return idle_answer(idle.seconds()); });
}

}  // namespace volcet
