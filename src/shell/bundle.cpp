/*
 * Serves pages from an in-memory bundle of brotli-compressed records. answer_request maps a
 * request path to a record, decompresses it and picks a content type. For HTML only, it also
 * builds a Content-Security-Policy that allows the bundle's script hashes. sha256_source turns
 * bytes into a quoted sha256 source expression of the kind such a policy lists.
 */
#include "shell/bundle.h"

#include "shell/text.h"

#include <brotli/decode.h>
#include <sodium.h>

#include <stdexcept>

namespace volcet {

// Linear scan; the first record with an equal key wins.
const BundleRecord* Bundle::find(std::string_view key) const {
    for (const auto& r : records)
        if (r.key == key) return &r;
    return nullptr;
}

std::string content_type_for(std::string_view key, std::string_view data) {
    // Fonts are recognised by their first four bytes before any extension is looked at, so a WOFF
    // or WOFF2 record gets the font type whatever its key.
    if (data.substr(0, 4) == "wOF2" || data.substr(0, 4) == "wOFF") return "application/font-woff";
    auto ends = [&](std::string_view ext) {
        return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    return "application/octet-stream";
}

std::string brotli_decompress(std::string_view compressed) {
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) throw std::runtime_error("brotli: out of memory");
    std::size_t available_in = compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each round gives the decoder a fresh 16 KiB buffer and appends what it wrote, and the loop
    // goes on only while the decoder reports the buffer full. Any final state other than success,
    // including truncated input, throws after the decoder is freed.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[16384];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out,
                                               nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) throw std::runtime_error("brotli: corrupt record");
    return out;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// Splits the stored policy on ';', drops blank directives and joins the rest with ';'. A directive
// named script-src gets 'self' if it lacks it, then every hash; for example, "script-src 'none'"
// with one hash h becomes "script-src 'none' 'self' h". Empty input yields an empty policy.
std::string build_csp(std::string_view stored_csp, std::span<const std::string_view> script_hashes) {
    std::string out;
    std::size_t start = 0;
    while (start <= stored_csp.size()) {
        std::size_t end = stored_csp.find(';', start);
        if (end == std::string_view::npos) end = stored_csp.size();
        std::string directive(stored_csp.substr(start, end - start));
        start = end + 1;
        if (directive.find_first_not_of(' ') == std::string::npos) continue;
        std::string name = directive.substr(0, directive.find(' '));
        if (name == "script-src") {
            if ((directive + " ").find(" 'self' ") == std::string::npos) directive += " 'self'";
            for (auto h : script_hashes) directive += " " + std::string(h);
        }
        if (!out.empty()) out += ';';
        out += directive;
    }
    return out;
}

std::optional<PageResponse> answer_request(const Bundle& bundle, std::string_view raw_path,
                                           std::string_view stored_csp) {
    // One trailing slash is removed before decoding, and an empty path means index.html. A leading
    // slash is then added so the path matches keys of the form "/name".
    if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
    std::string path = percent_decode(raw_path);
    if (path.empty()) path = "index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    const BundleRecord* record = nullptr;
    // For "/about" the keys tried are "/about", "/about.html", "/about/index.html" and finally
    // "/index.html". An unknown path therefore falls back to the index page, and the result is
    // nullopt only when even that is missing.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")})
        if ((record = bundle.find(candidate))) break;
    if (!record) return std::nullopt;

    PageResponse response;
    response.key = std::string(record->key);
    response.body = brotli_decompress(record->compressed);
    response.content_type = content_type_for(response.key, response.body);
    if (response.content_type == "text/html") response.csp = build_csp(stored_csp, bundle.script_hashes);
    return response;
}

}  // namespace volcet
