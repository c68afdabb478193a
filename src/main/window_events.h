// What the program does with the windows' events: a close hides, the widget's
// moves are saved, and the focus changes that the focus hand-back needs are
// stamped.
#pragma once

#include "shell/desktop.h"
#include "shell/gtk_shell.h"

#include <chrono>

namespace volcet {

// `now` is asked only when a stamp is written.
void on_window_event(Desktop& desktop, Window& window, WindowEvent event,
                     std::chrono::system_clock::time_point (*now)() = &std::chrono::system_clock::now);

}  // namespace volcet
