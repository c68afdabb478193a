// Launch at login: an XDG autostart entry that starts this executable with
// "--background".
#pragma once

#include "shell/paths.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace volcet {

// The desktop entry text; the program path is quoted by the entry's rules.
// Throws std::runtime_error for a path holding a control character.
std::string autostart_entry(std::string_view name, const std::filesystem::path& executable);
// Quotes one argument of an Exec line.
std::string quote_exec_argument(std::string_view argument);

class Autostart {
public:
    Autostart(std::string name, std::string package_name, std::filesystem::path dir = autostart_dir());
    void enable(const std::filesystem::path& executable) const;  // throws std::runtime_error
    void disable() const;                                         // throws std::runtime_error
    bool is_enabled() const;
    std::filesystem::path entry_path() const;

private:
    std::string name_;
    std::string package_name_;
    std::filesystem::path dir_;
};

}  // namespace volcet
