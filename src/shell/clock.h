// The present moment as the program's rules count it.
#pragma once

#include <chrono>
#include <cstdint>

namespace volcet {

// Milliseconds since the Unix epoch: whole seconds × 1000 plus the
// nanoseconds ÷ 1,000,000; 0 when the clock is set before the epoch.
inline std::uint64_t now_ms() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    auto secs = duration_cast<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

}  // namespace volcet
