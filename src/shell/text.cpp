/*
 * Repairs byte strings into well-formed UTF-8 and percent-decodes text through that repair.
 * utf8_lossy copies valid sequences and writes U+FFFD for invalid ones. percent_decode turns
 * escapes into raw bytes and hands the result to utf8_lossy.
 */
#include "shell/text.h"

namespace volcet {
namespace {

constexpr const char* kReemplazo = "\xEF\xBF\xBD";  // U+FFFD

int hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0, n = s.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // The narrowed first-continuation ranges reject overlong forms (E0, F0), surrogates (ED)
        // and code points above U+10FFFF (F4). C0, C1, F5 to FF and stray continuation bytes keep
        // need at 0.
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC) need = 2;
        else if (b == 0xED) need = 2, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF) need = 2;
        else if (b == 0xF0) need = 3, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else if (b == 0xF4) need = 3, hi = 0x8F;
        if (need == 0) {
            out += kReemplazo;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < n) {
            auto c = static_cast<unsigned char>(s[j]);
            bool ok = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++j;
            ++got;
        }
        if (got == need)
            out.append(s.substr(i, j - i));
        else
            out += kReemplazo;  // one for the longest valid beginning
        // i moves to where the check stopped, so a failing byte is examined again as a new lead.
        // For example, E2 82 41 gives one U+FFFD and then "A", and ED A0 80 gives three U+FFFD.
        i = j;
    }
    return out;
}

std::string percent_decode(std::string_view v, bool plus_is_space) {
    std::string bytes;
    bytes.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        // Only a "+" in the input becomes a space, so "a%2Bb+c" decodes to "a+b c".
        if (plus_is_space && c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Escapes can produce any byte, so "%FF" ends up as U+FFFD after the repair.
    return utf8_lossy(bytes);
}

}  // namespace volcet
