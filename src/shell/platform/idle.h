// The system-wide idle time: seconds since the last input event of any kind
// (key, pointer, button, scroll), from any application.
#pragma once

#include <optional>

namespace volcet {

class IdleTime {
public:
    virtual ~IdleTime() = default;
    // The raw reading; none when the desktop cannot tell.
    virtual std::optional<double> seconds() = 0;
};

// What a page is told: the reading, fraction included, when it is finite and
// not negative; 0 otherwise, and 0 when there is no reading.
double idle_answer(std::optional<double> reading);

// The X11 screen-saver extension's idle counter, on GDK's display.
class X11IdleTime final : public IdleTime {
public:
    std::optional<double> seconds() override;
};

}  // namespace volcet
