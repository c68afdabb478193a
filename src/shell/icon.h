#pragma once

#include <cstdint>
#include <vector>

namespace volcet {

// The application icon, a white stopwatch
// on a rounded #2783DE square with transparent corners. 8-bit RGBA, rows top
// to bottom, size x size pixels.
std::vector<std::uint8_t> draw_stopwatch_icon(int size);

}  // namespace volcet
