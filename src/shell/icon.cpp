/*
 * Draws the app icon into an RGBA buffer by testing points against shapes laid out in a 32-unit
 * square. Each pixel takes 16 sample points. Samples outside the rounded square set the alpha, and
 * samples inside it that hit the stopwatch shapes blend the colour toward white. The size can be
 * any value.
 */
#include "shell/icon.h"

#include <algorithm>
#include <cmath>

namespace volcet {
namespace {

// Shapes in a 32-unit design space.
bool in_rounded_square(double x, double y) {
    const double r = 7;
    // Clamping pulls the point into the inner square [7, 25]; the point is inside when it lies
    // within radius 7 of that clamped point. A corner point (0, 0) clamps to (7, 7), about 9.9
    // away, so it is outside.
    double cx = std::clamp(x, r, 32 - r), cy = std::clamp(y, r, 32 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= 0 && y >= 0 && x <= 32 && y <= 32;
}

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
    double vx = bx - ax, vy = by - ay;
    // t is where the point projects onto the segment, kept between its two ends.
    double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

bool in_stopwatch(double x, double y) {
    const double cx = 16, cy = 18, r = 9;
    double d = std::hypot(x - cx, y - cy);
    bool ring = d <= r && d >= r - 2.2;
    bool hand = distance_to_segment(x, y, cx, cy, cx + 3.5, cy - 4.5) <= 1.1 || d <= 1.8;
    bool crown = (x >= 13.5 && x <= 18.5 && y >= 4.5 && y <= 6.7) || (x >= 15 && x <= 17 && y >= 6.5 && y <= 9.5);
    bool button = distance_to_segment(x, y, 23.2, 9.8, 25.2, 7.8) <= 1.2;
    return ring || hand || crown || button;
}

}  // namespace

std::vector<std::uint8_t> draw_stopwatch_icon(int size) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
    const int samples = 4;  // 4 x 4 supersampling for smooth edges
    const double unit = 32.0 / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int square = 0, white = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // Each sample sits at the centre of its sub-cell, scaled to design units; at
                    // size 16 a unit is 2.
                    double x = (px + (sx + 0.5) / samples) * unit, y = (py + (sy + 0.5) / samples) * unit;
                    if (!in_rounded_square(x, y)) continue;
                    ++square;
                    white += in_stopwatch(x, y);
                }
            }
            const int n = samples * samples;
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            // Pixels with no sample in the square stay fully transparent.
            if (square == 0) continue;
            double w = square ? static_cast<double>(white) / square : 0;
            // The colour goes from the background toward white by the share of square samples that
            // hit the stopwatch; at w = 0.5 the red is 39 + 216 × 0.5, or 147.
            p[0] = static_cast<std::uint8_t>(std::lround(0x27 + (255 - 0x27) * w));
            p[1] = static_cast<std::uint8_t>(std::lround(0x83 + (255 - 0x83) * w));
            p[2] = static_cast<std::uint8_t>(std::lround(0xDE + (255 - 0xDE) * w));
            // Alpha is the coverage of the square, so 8 of 16 samples gives lround(127.5) = 128.
            // The colour is not premultiplied.
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / n));
        }
    }
    return rgba;
}

}  // namespace volcet
