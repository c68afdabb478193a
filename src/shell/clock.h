// The present moment as the program's rules count it.
#pragma once

#include <chrono>
#include <cstdint>

namespace volcet {

// Milliseconds since the Unix epoch: whole seconds × 1000 plus the
// nanoseconds ÷ 1,000,000; 0 when the clock is set before the epoch.
inline std::uint64_t epoch_ms(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto since = t.time_since_epoch();
    if (since < decltype(since)::zero()) return 0;
    auto secs = duration_cast<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

inline std::uint64_t now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

}  // namespace volcet
