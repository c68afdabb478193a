// The page bundle: the pages' files, brotli-compressed in the executable and
// served under the application's own origin with the content security policy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace volcet {

struct BundleRecord {
    std::string_view key;  // path inside app/, with a leading "/"
    std::string_view compressed;
};

struct Bundle {
    std::span<const BundleRecord> records;
    // 'sha256-...' sources of the five scripts, in the policy's order.
    std::span<const std::string_view> script_hashes;

    const BundleRecord* find(std::string_view key) const;
};

// The bundle compiled into this executable.
const Bundle& builtin_bundle();

struct PageResponse {
    std::string key;           // the record that answered
    std::string content_type;
    std::string body;          // decompressed bytes
    std::optional<std::string> csp;  // only for HTML files
};

// Answers a request for a page file by its (still percent-encoded) path, with
// the fallbacks ".html", "/index.html" and finally "/index.html" itself.
// Empty when not even the last fallback is in the bundle.
std::optional<PageResponse> answer_request(const Bundle& bundle, std::string_view path,
                                           std::string_view stored_csp);

// The policy an HTML response carries: the stored policy with 'self' and the
// script hash sources added to script-src.
std::string build_csp(std::string_view stored_csp, std::span<const std::string_view> script_hashes);

std::string content_type_for(std::string_view key, std::string_view data);

std::string brotli_decompress(std::string_view compressed);

// 'sha256-' + base64 of the SHA-256 digest, quoted as a policy source.
std::string sha256_source(std::string_view bytes);

}  // namespace volcet
