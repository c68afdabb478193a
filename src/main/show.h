#pragma once

#include "shell/desktop.h"

namespace volcet {

// Brings the panel forward: shows, unminimises and focuses it, then tells its
// page ("panel-visible") so it refreshes. Nothing without a panel window;
// every failure is ignored.
void show(Desktop& desktop);

}  // namespace volcet
