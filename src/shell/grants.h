// Which shell operations each window may call.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace volcet {

class GrantTable {
public:
    void allow(std::string family, std::string operation, std::string label);
    bool allows(std::string_view family, std::string_view operation, std::string_view label) const;
    std::size_t count_for(std::string_view label) const;
    std::size_t count() const { return grants_.size(); }

    void add_opener_pattern(std::string pattern) { opener_scope_.insert(std::move(pattern)); }
    // A link the URL opener may open: it matches one of the scope's patterns.
    bool opener_allows(std::string_view url) const;

private:
    std::set<std::tuple<std::string, std::string, std::string>, std::less<>> grants_;
    std::set<std::string> opener_scope_;
};

// Glob match where "*" stands for any text (and nothing else is special).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace volcet
