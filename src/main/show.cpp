/*
 * Each step is wrapped in its own ignoring_failure, so one failing call never stops the later
 * steps.
 */
#include "main/show.h"

namespace volcet {

void show(Desktop& desktop) {
    Window* panel = desktop.window("panel");
    if (!panel) return;
    ignoring_failure([&] { panel->show(); });
    ignoring_failure([&] { panel->unminimize(); });
    ignoring_failure([&] { panel->focus(); });
    ignoring_failure([&] { panel->emit("panel-visible", nullptr); });
}

}  // namespace volcet
