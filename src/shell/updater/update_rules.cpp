/*
 * Holds the updater's checking rules: semantic versions, manifest parsing, URL checks, endpoint
 * templates, minisign key and signature parsing with libsodium verification, and the per-entry
 * checks that extraction uses. A manifest is parsed into a Release whose signature text later goes
 * to verify_base64, which decodes the signature and key, parses both and calls verify. verify
 * checks the key id, the Ed25519 signature over the package or its BLAKE2b hash, the global
 * signature over the trusted comment, and then the version named in that comment. strip_top and
 * place_entry share one top-folder name through an optional passed by reference.
 */
#include "shell/updater/update_rules.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace volcet::update {
namespace {

using Json = nlohmann::json;

// Empty pieces are kept: "a..b" gives a, "" and b, and an empty text gives one empty string, so
// callers can detect doubled or trailing separators.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release and build identifiers: numbers rank below words, numbers by
// value, words by their bytes, a shorter list first when all else is equal.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Digit strings of equal length sort the same bytewise as by value, so a difference in length
    // settles the order first; for example, "9" comes before "10".
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool na = all_digits(a[i]), nb = all_digits(b[i]);
        if (na && nb) {
            if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
        } else if (na != nb) {
            return na ? -1 : 1;
        }
        if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    }
    // When every shared identifier is equal, the shorter list is lower, so alpha comes before
    // alpha.1.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts space plus tab through carriage return (\t \n \v \f \r), without depending on the locale
// or on the sign of char.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A numeric identifier: "0", or digits without a leading zero.
bool is_number(std::string_view s) { return all_digits(s) && (s.size() == 1 || s.front() != '0'); }

bool is_letter_or_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A pre-release or build identifier: letters, digits and "-".
bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_letter_or_digit(c) || c == '-'; });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
        return p == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t);
    });
}

// "http://" or "https://" in any letter case, a host (and port) holding no
// space, "/", "?", "#" or "@", then a path, query or fragment without spaces.
bool is_url(std::string_view text) {
    size_t at = starts_with_nocase(text, "https://") ? 8 : starts_with_nocase(text, "http://") ? 7 : 0;
    if (at == 0) return false;
    size_t host_end = std::min(text.find_first_of("/?#@ \t\n\v\f\r", at), text.size());
    if (host_end == at) return false;
    if (host_end == text.size()) return true;
    // An "@" right after the host would mark user information, so it is refused, as is a space.
    if (text[host_end] == '@' || is_space(text[host_end])) return false;
    return std::none_of(text.begin() + static_cast<std::ptrdiff_t>(host_end), text.end(), is_space);
}

// Far above any real version, date or package address; a longer field
// refuses the manifest before it is read further.
constexpr size_t kMaxFieldLength = 8192;

// Returns the value unchanged, so the length check can wrap a lookup inline.
std::string bounded(std::string value, const char* field) {
    if (value.size() > kMaxFieldLength)
        throw std::runtime_error(std::string("the update manifest's ") + field + " is too long (" +
                                 std::to_string(value.size()) + " bytes, at most " + std::to_string(kMaxFieldLength) +
                                 ")");
    return value;
}

// contains is checked before operator[] because indexing a const json with a missing key is not
// allowed.
std::string required_string(const Json& object, const char* key, const std::string& where) {
    if (!object.contains(key)) throw std::runtime_error(where + " has no " + key);
    if (!object[key].is_string()) throw std::runtime_error(where + ": " + key + " is not a string");
    return object[key].get<std::string>();
}

// Removes every leading v or V, so "vV1.2.3" becomes "1.2.3".
std::string_view strip_v(std::string_view s) {
    while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
    return s;
}

}  // namespace

std::string Version::text() const {
    // Rebuilds the text with dots between identifiers, for example "1.2.3-rc.1+b.5".
    std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) t += "-" + join(pre, '.');
    if (!build.empty()) t += "+" + join(build, '.');
    return t;
}

std::optional<Version> parse_version(std::string_view text) {
    // The core holds no "-" or "+" and the pre-release no "+": the first "+"
    // starts the build part, the first "-" before it the pre-release.
    size_t plus = text.find('+');
    std::string_view head = text.substr(0, plus);
    size_t dash = head.find('-');
    // For example, "1.2.3-rc.1+exp.sha" gives the head "1.2.3-rc.1", the core 1, 2 and 3, the
    // pre-release rc and 1, and the build exp and sha. Text such as "1.2" has only two core parts
    // and is refused.
    std::vector<std::string> core = split(head.substr(0, dash), '.');
    if (core.size() != 3 || !std::all_of(core.begin(), core.end(), [](const std::string& n) { return is_number(n); }))
        return std::nullopt;
    Version v;
    std::uint64_t* numbers[] = {&v.major, &v.minor, &v.patch};
    for (size_t i = 0; i < 3; ++i) {
        const std::string& n = core[i];
        // The digits were already checked, so only a value above 18446744073709551615 can fail
        // here.
        if (std::from_chars(n.data(), n.data() + n.size(), *numbers[i]).ec != std::errc()) return std::nullopt;  // out of range
    }
    if (dash != std::string_view::npos) {
        // An empty pre-release, as in "1.2.3-", splits into one empty identifier, which
        // is_identifier refuses.
        v.pre = split(head.substr(dash + 1), '.');
        for (const std::string& id : v.pre)
            if (!is_identifier(id) || (all_digits(id) && !is_number(id))) return std::nullopt;
    }
    if (plus != std::string_view::npos) {
        // Build identifiers may have leading zeros, so "+001" is accepted.
        v.build = split(text.substr(plus + 1), '.');
        if (!std::all_of(v.build.begin(), v.build.end(), [](const std::string& id) { return is_identifier(id); }))
            return std::nullopt;
    }
    return v;
}

int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release ranks above its own pre-releases, so 1.0.0 is greater than 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_identifiers(a.pre, b.pre)) return c;
    // Build metadata also takes part in the order: a version with no build ranks lower, so 1.0.0
    // is below 1.0.0+b1, and 0 means every part is equal.
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return compare_identifiers(a.build, b.build);
}

bool is_rfc3339(std::string_view text) {
    // YYYY-MM-DD, "T", "t" or a space, hh:mm:ss, an optional fraction, then
    // "Z", "z" or an offset ±hh:mm.
    auto number = [text](size_t at, size_t width) {  // -1 unless `width` digits
        if (at + width > text.size()) return -1;
        int n = 0;
        for (char c : text.substr(at, width)) {
            if (!is_digit(c)) return -1;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    auto is = [text](size_t at, std::string_view chars) {
        return at < text.size() && chars.find(text[at]) != std::string_view::npos;
    };
    // The fields sit at fixed positions: year 0 to 3, month 5 to 6, day 8 to 9, hour 11 to 12,
    // minute 14 to 15 and second 17 to 18. A second of 60 is allowed for a leap second.
    int month = number(5, 2), day = number(8, 2), hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (number(0, 4) < 0 || !is(4, "-") || month < 1 || month > 12 || !is(7, "-") || day < 1 || day > 31 ||
        !is(10, "Tt ") || hour < 0 || hour > 23 || !is(13, ":") || minute < 0 || minute > 59 || !is(16, ":") ||
        second < 0 || second > 60)
        return false;
    size_t at = 19;
    if (is(at, ".")) {
        // A fraction needs at least one digit, and its digits run up to the first non-digit or the
        // end of the text.
        size_t end = std::min(text.find_first_not_of("0123456789", at + 1), text.size());
        if (end == at + 1) return false;
        at = end;
    }
    std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") return true;
    // An offset is exactly six characters, such as +05:30 or -08:00.
    if (zone.size() != 6 || !is(at, "+-") || !is(at + 3, ":")) return false;
    int zone_hour = number(at + 1, 2), zone_minute = number(at + 4, 2);
    return zone_hour >= 0 && zone_hour <= 23 && zone_minute >= 0 && zone_minute <= 59;
}

// parse_manifest tries these keys in order, the "-app" key first. For example, linux and x86_64
// give linux-x86_64-app, then linux-x86_64.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch) {
    std::string base = std::string(target) + "-" + std::string(arch);
    return {base + "-app", base};
}

Release parse_manifest(std::string_view text, const std::vector<std::string>& keys) {
    // With exceptions disabled, bad JSON yields a discarded value instead of a throw, so the
    // updater's own message is used.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("the update manifest is not JSON");
    if (!j.is_object()) throw std::runtime_error("the update manifest is not an object");
    Release r;
    const std::string version = bounded(required_string(j, "version", "the update manifest"), "version");
    std::optional<Version> v = parse_version(version);
    if (!v) throw std::runtime_error("the update manifest's version is not a semantic version: " + version);
    r.version = *v;
    // Notes are only type-checked here and are not stored in the Release.
    if (j.contains("notes") && !j["notes"].is_string())
        throw std::runtime_error("the update manifest's notes are not a string");
    // pub_date is checked for length and format but is not stored.
    if (j.contains("pub_date")) {
        if (!j["pub_date"].is_string() || !is_rfc3339(bounded(j["pub_date"].get<std::string>(), "pub_date")))
            throw std::runtime_error("the update manifest's pub_date is not an RFC 3339 date-time");
    }
    const Json* entry = nullptr;
    if (j.contains("platforms")) {
        const Json& platforms = j["platforms"];
        if (!platforms.is_object()) throw std::runtime_error("the update manifest's platforms are not an object");
        // Every platform entry must be well formed, including entries for other systems, so one
        // broken entry refuses the whole manifest.
        for (const auto& [key, value] : platforms.items()) {
            if (!value.is_object()) throw std::runtime_error("platform " + key + " is not an object");
            required_string(value, "url", "platform " + key);
            required_string(value, "signature", "platform " + key);
        }
        for (const std::string& key : keys) {
            if (platforms.contains(key)) {
                entry = &platforms[key];
                break;
            }
        }
        // The message names only the first, preferred key.
        if (!entry) throw std::runtime_error("the update manifest has no package for " + keys.front());
    } else {
        // Without a platforms object, url and signature are read from the top level.
        entry = &j;
    }
    // The length bound runs before the URL check, so an oversized address is reported by its
    // length.
    r.url = bounded(required_string(*entry, "url", "the update manifest"), "url");
    r.signature = required_string(*entry, "signature", "the update manifest");
    if (!is_url(r.url)) throw std::runtime_error("the package address is not a URL: " + r.url);
    return r;
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Unreserved characters stay as they are, and every other byte becomes %XY in uppercase
        // hex; for example, "+" becomes %2B and a space %20.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string endpoint_url(std::string_view templ, std::string_view target, std::string_view arch,
                         std::string_view current_version) {
    std::string out(templ);
    // The search resumes after the inserted value, so a value that itself contains the key is not
    // replaced again.
    auto replace = [&out](std::string_view key, const std::string& value) {
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    };
    replace("{{target}}", std::string(target));
    replace("{{arch}}", std::string(arch));
    // Only the version is percent-encoded; target and arch are inserted exactly as given.
    replace("{{current_version}}", percent_encode(current_version));
    return out;
}

bool is_header_name(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return is_letter_or_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Decoded bytes never outnumber the base64 characters, so text.size() always gives enough
    // room.
    std::string out(text.size(), '\0');
    size_t length = 0;
    // Spaces, tabs and line breaks in the text are skipped, and any other character outside the
    // alphabet makes decoding fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

PublicKey parse_public_key(std::string_view text) {
    // A key file (comment line, key line) or the key line alone.
    std::vector<std::string> lines;
    for (std::string& l : split(text, '\n')) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) lines.push_back(l);
    }
    // rfind with a position of 0 serves as a prefix test.
    if (!lines.empty() && lines.front().rfind("untrusted comment:", 0) == 0) lines.erase(lines.begin());
    if (lines.size() != 1) throw std::runtime_error("the update key is not a minisign public key");
    std::optional<std::string> raw = base64_decode(lines.front());
    // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        throw std::runtime_error("the update key is not a minisign public key");
    PublicKey k;
    std::copy(raw->begin() + 2, raw->begin() + 10, k.id.begin());
    std::copy(raw->begin() + 10, raw->end(), k.key.begin());
    return k;
}

Signature parse_signature(std::string_view text) {
    std::vector<std::string> lines = split(text, '\n');
    for (std::string& l : lines)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    const std::string prefix = "trusted comment: ";
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(prefix, 0) != 0)
        throw std::runtime_error("the package signature is not a minisign signature");
    std::optional<std::string> sig = base64_decode(lines[1]);
    std::optional<std::string> global = base64_decode(lines[3]);
    // The 74 bytes are a 2-byte tag, an 8-byte key id and a 64-byte signature. The global
    // signature is a bare 64 bytes.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        throw std::runtime_error("the package signature is not a minisign signature");
    Signature s;
    // The "ED" tag means the signature covers a hash of the data rather than the data itself.
    if (sig->compare(0, 2, "ED") == 0)
        s.prehashed = true;
    else if (sig->compare(0, 2, "Ed") != 0)
        throw std::runtime_error("the package signature uses an unknown algorithm");
    std::copy(sig->begin() + 2, sig->begin() + 10, s.key_id.begin());
    std::copy(sig->begin() + 10, sig->end(), s.signature.begin());
    s.trusted_comment = lines[2].substr(prefix.size());
    std::copy(global->begin(), global->end(), s.global_signature.begin());
    return s;
}

bool trusted_comment_matches(std::string_view comment, std::string_view version) {
    // Every field that starts with "version:" must match. A comment with no such field passes.
    for (const std::string& field : split(comment, '\t')) {
        if (field.rfind("version:", 0) != 0) continue;
        std::string_view named = strip_v(std::string_view(field).substr(8));
        std::string_view wanted = strip_v(version);
        std::optional<Version> a = parse_version(named), b = parse_version(wanted);
        // When both sides parse, compare decides, and every part counts, build included. Otherwise
        // the texts must be equal once the leading v is stripped.
        bool same = a && b ? compare(*a, *b) == 0 : named == wanted;
        if (!same) return false;
    }
    return true;
}

void verify(std::span<const unsigned char> data, const Signature& s, const PublicKey& key,
            std::string_view expected_version) {
    // The key ids are compared before any signature check.
    if (s.key_id != key.id) throw std::runtime_error("the package was signed with another key");
    std::vector<unsigned char> message;
    if (s.prehashed) {
        // The prehashed form signs a 64-byte generic hash of the package instead of the package
        // bytes.
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(), data.data(), data.size(), nullptr, 0);
    } else {
        message.assign(data.begin(), data.end());
    }
    if (crypto_sign_verify_detached(s.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        throw std::runtime_error("the package signature does not verify");
    // The global signature covers the 64 signature bytes followed by the trusted comment, so the
    // comment cannot be replaced without the key.
    std::vector<unsigned char> global(s.signature.begin(), s.signature.end());
    global.insert(global.end(), s.trusted_comment.begin(), s.trusted_comment.end());
    if (crypto_sign_verify_detached(s.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        throw std::runtime_error("the signature's trusted comment does not verify");
    // The version is checked last, after both signatures have proved that the comment is genuine.
    if (!trusted_comment_matches(s.trusted_comment, expected_version))
        throw std::runtime_error("the signature names another version than " + std::string(expected_version));
}

void verify_base64(std::span<const unsigned char> data, std::string_view signature_b64, std::string_view key_b64,
                   std::string_view expected_version) {
    // The manifest holds base64 of the whole minisign signature text, and the key is base64 of the
    // key file or of its key line.
    std::optional<std::string> signature = base64_decode(signature_b64);
    if (!signature) throw std::runtime_error("the package signature is not base64");
    std::optional<std::string> key = base64_decode(key_b64);
    if (!key) throw std::runtime_error("the update key is not base64");
    verify(data, parse_signature(*signature), parse_public_key(*key), expected_version);
}

// For example, "app/./bin//x" returns "bin/x" and sets top to app, and "app/" returns an empty
// string. A name such as "./" also returns an empty string, without setting top.
std::string strip_top(std::string_view path, std::optional<std::string>& top) {
    if (path.empty()) throw std::runtime_error("an archive entry has no name");
    if (path.front() == '/') throw std::runtime_error("an archive entry has an absolute path: " + std::string(path));
    std::vector<std::string> parts;
    for (std::string& part : split(path, '/')) {
        if (part == "..") throw std::runtime_error("an archive entry leaves its folder: " + std::string(path));
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    if (parts.empty()) return "";
    if (!top) top = parts.front();
    if (*top != parts.front())
        throw std::runtime_error("the package holds more than one top-level entry: " + *top + ", " + parts.front());
    parts.erase(parts.begin());
    return join(parts, '/');
}

std::string place_entry(const Entry& e, std::optional<std::string>& top) {
    std::string inside = strip_top(e.path, top);
    // The top entry must be a folder, so a package whose first entry is the single file "app" is
    // refused.
    if (inside.empty() && e.type != EntryType::Directory)
        throw std::runtime_error("the package's top-level entry is not a folder: " + e.path);
    // 06000 covers the set-user-id and set-group-id bits; the sticky bit 01000 passes.
    if (e.mode & 06000) throw std::runtime_error("an archive entry has a set-id bit: " + e.path);
    switch (e.type) {
    case EntryType::File:
    case EntryType::Directory:
        break;
    case EntryType::Other:
        throw std::runtime_error("an archive entry is a device, FIFO or socket: " + e.path);
    case EntryType::Hardlink: {
        std::optional<std::string> same_top = top;
        // The target is taken relative to the archive's top, so it must share that top name and
        // may not contain "..". A target naming the top folder itself strips to an empty string
        // and is refused here.
        if (strip_top(e.link_target, same_top).empty())
            throw std::runtime_error("a hard link points outside the folder: " + e.path);
        break;
    }
    case EntryType::Symlink: {
        if (e.link_target.empty() || e.link_target.front() == '/')
            throw std::runtime_error("a symbolic link points outside the folder: " + e.path);
        // Resolve by name from the link's own folder; it must stay inside.
        std::vector<std::string> at = split(inside, '/');
        // inside is never empty here, because only a folder may be the top entry, so pop_back
        // always has an element to remove.
        at.pop_back();
        for (const std::string& part : split(e.link_target, '/')) {
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                // From share, ".." empties at and stays inside, while "../.." reaches this check
                // with at already empty and is refused.
                if (at.empty()) throw std::runtime_error("a symbolic link points outside the folder: " + e.path);
                at.pop_back();
            } else {
                // Names are only recorded here. Whether a component is itself a link is judged
                // later, by check_links_inside.
                at.push_back(part);
            }
        }
        break;
    }
    }
    return inside;
}

}  // namespace volcet::update
