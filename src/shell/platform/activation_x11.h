// The active application on an X11 desktop with an EWMH window manager.
#pragma once

#include "shell/platform/activation.h"

#include <memory>

namespace volcet {

// None when the default display is not an X11 one.
std::unique_ptr<Activation> make_x11_activation();

}  // namespace volcet
