/*
 * Grants are (family, operation, label) triples in an ordered set, matched exactly and
 * case-sensitively. The opener's scope is a set of patterns, and a URL is allowed when any of them
 * matches it. glob_match treats only "*" as special.
 */
#include "shell/grants.h"

#include <tuple>

namespace volcet {

// Adding a duplicate triple changes nothing, so count() counts distinct grants.
void GrantTable::allow(std::string family, std::string operation, std::string label) {
    grants_.emplace(std::move(family), std::move(operation), std::move(label));
}

bool GrantTable::allows(std::string_view family, std::string_view operation,
                        std::string_view label) const {
    // The views are copied into a string tuple for the lookup.
    return grants_.count(std::tuple<std::string, std::string, std::string>(family, operation, label)) != 0;
}

std::size_t GrantTable::count_for(std::string_view label) const {
    std::size_t n = 0;
    // A linear scan over all grants; each comparison adds 1 or 0.
    for (const auto& g : grants_) n += std::get<2>(g) == label;
    return n;
}

bool GrantTable::opener_allows(std::string_view url) const {
    for (const auto& p : opener_scope_)
        if (glob_match(p, url)) return true;
    return false;
}

// Trace of "a*c" on "abcd": "a" matches, the star marks t=1, "c" then matches at t=2, "d" fails,
// and the star retries from t=3 and t=4; the text ends with p at "c", so false.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: linear in practice.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Backtrack: the last star absorbs one more character and matching resumes just after
            // the star.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match empty text, so "a*" matches "a".
    return p == pattern.size();
}

}  // namespace volcet
