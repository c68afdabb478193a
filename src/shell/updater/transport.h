// The self-updater's HTTP: one GET at a time, bounded in size and in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace volcet::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Limits {
    std::optional<std::chrono::milliseconds> timeout;  // the whole exchange; none: no limit
    std::size_t max_bytes = 0;                          // a longer body fails the transfer
    long stall_seconds = 60;                            // slower than 1 byte/s this long fails it
};

struct Response {
    long status = 0;
    std::string body;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Throws std::runtime_error when no answer comes (network, TLS, time-out,
    // stall, size).
    virtual Response get(const std::string& url, const Headers& headers, const Limits& limits) = 0;
};

// libcurl, TLS verified against the system's store; `extra_ca` (test builds
// only) adds one more authority.
std::unique_ptr<Transport> make_curl_transport(std::optional<std::filesystem::path> extra_ca = std::nullopt);

}  // namespace volcet::update
