// What the X11 protocol can carry: window sizes are 16-bit unsigned and must
// not be 0, positions are 16-bit signed. Values from pages or files go
// through these before they reach the window system.
#pragma once

#include "shell/desktop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace volcet {

// A window extent in whole points, 1..32767 (rounded to nearest; NaN and
// -inf give 1, +inf gives 32767).
inline int x11_extent(double v) {
    if (std::isnan(v)) return 1;
    if (v >= 32767.0) return 32767;
    if (v <= 1.0) return 1;
    return static_cast<int>(std::lround(v));
}

// A window coordinate in whole points, -32768..32767 (NaN gives 0).
inline int x11_coordinate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int>(std::lround(v));
}

// A window size no larger than the largest monitor shows, each extent on its
// own: a page's request cannot make the web and X server processes allocate
// a buffer far beyond any screen. Without monitor information only the X
// limits apply.
inline Size within_monitors(Size s, const std::vector<Monitor>& monitors) {
    double width = 0, height = 0;
    for (const Monitor& m : monitors) {
        width = std::max(width, m.area.size.width);
        height = std::max(height, m.area.size.height);
    }
    if (width >= 1 && !(s.width <= width)) s.width = width;
    if (height >= 1 && !(s.height <= height)) s.height = height;
    return s;
}

}  // namespace volcet
