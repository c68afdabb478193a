// The self-updater's rules, free of network and disk: versions, the release
// manifest, minisign signatures and which archive entries may be extracted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace volcet::update {

// A semantic version: major.minor.patch[-pre][+build].
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers
    std::vector<std::string> build;
    std::string text() const;      // normal form
};
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0: precedence by numbers, then pre-release (none ranks higher),
// then the build part.
int compare(const Version& a, const Version& b);

// What an offered update needs from the manifest.
struct Release {
    Version version;
    std::string url;
    std::string signature;  // base64 of the minisign signature file
};

// Parses a manifest and keeps the entry of the first platform key present.
// Throws std::runtime_error naming what is wrong.
Release parse_manifest(std::string_view json, const std::vector<std::string>& platform_keys);
// The platform keys looked up, in order: "<target>-<arch>-app", "<target>-<arch>".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch);
// RFC 3339 date-time (the manifest's pub_date).
bool is_rfc3339(std::string_view text);
// The endpoint template with {{target}}, {{arch}} and the percent-encoded
// {{current_version}} filled in.
std::string endpoint_url(std::string_view templ, std::string_view target, std::string_view arch,
                         std::string_view current_version);
std::string percent_encode(std::string_view text);
// An HTTP header name: one or more token characters.
bool is_header_name(std::string_view text);

// A minisign public key (from the text of a key file).
struct PublicKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> key{};
};
// A parsed minisign signature file.
struct Signature {
    bool prehashed = false;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};
std::optional<std::string> base64_decode(std::string_view text);
PublicKey parse_public_key(std::string_view key_file_text);  // throws
Signature parse_signature(std::string_view signature_file_text);  // throws
// Verifies the data, the key id, the trusted comment's global signature and
// its "version:" field against the expected version. Throws on any mismatch.
void verify(std::span<const unsigned char> data, const Signature& signature, const PublicKey& key,
            std::string_view expected_version);
// Both inputs as the manifest and the configuration carry them: base64 of the files.
void verify_base64(std::span<const unsigned char> data, std::string_view signature_b64, std::string_view key_b64,
                   std::string_view expected_version);
// Whether the trusted comment's "version:" field (if any) names the version.
bool trusted_comment_matches(std::string_view trusted_comment, std::string_view version);

// One archive entry as the extractor sees it.
enum class EntryType { File, Directory, Symlink, Hardlink, Other };
struct Entry {
    std::string path;
    EntryType type = EntryType::File;
    unsigned mode = 0644;     // permission bits, with set-id bits
    std::string link_target;  // symbolic link text, or the hard link's archive path
};
// The path inside the new folder (first component dropped); empty for the
// top folder itself. `top` is the first entry's top component and is set on
// the first call. Throws std::runtime_error for an entry that must not be
// extracted.
std::string place_entry(const Entry& entry, std::optional<std::string>& top);
// The archive path without its first component, refused when absolute or
// holding "..". Empty for the top folder.
std::string strip_top(std::string_view path, std::optional<std::string>& top);

}  // namespace volcet::update
