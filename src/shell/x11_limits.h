// What the X11 protocol can carry: window sizes are 16-bit unsigned and must
// not be 0, positions are 16-bit signed. Values from pages or files go
// through these before they reach the window system.
#pragma once

#include <cmath>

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

}  // namespace volcet
