#include "shell/autostart.h"

#include "shell/files.h"
#include "shell/paths.h"

#include <glib.h>

#include <fstream>
#include <stdexcept>

namespace volcet {

std::string quote_exec_argument(std::string_view argument) {
    // Desktop-entry Exec quoting: double quotes, with \ " ` $ escaped; then
    // every backslash doubled again for the string-value escaping.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    // A literal percent sign is written twice in Exec.
    std::string escaped;
    for (char c : out) {
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped;
}

std::string autostart_entry(std::string_view name, const std::filesystem::path& executable) {
    // A line break would end the Exec line and start lines of its own, run at login.
    for (unsigned char c : executable.string())
        if (c < 0x20 || c == 0x7f)
            throw std::runtime_error("the program's path holds a control character; it cannot start at login");
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + std::string(name) + "\n";
    text += "Exec=" + quote_exec_argument(executable.string()) + " --background\n";
    text += "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

Autostart::Autostart(std::string name, std::string package_name, std::filesystem::path dir)
    : name_(std::move(name)), package_name_(std::move(package_name)), dir_(std::move(dir)) {}

std::filesystem::path Autostart::entry_path() const { return dir_ / (package_name_ + ".desktop"); }

void Autostart::enable(const std::filesystem::path& executable) const {
    std::string text = autostart_entry(name_, executable);
    // The entry's Exec line runs at login: writable by this user only, whatever the umask.
    if (dir_.has_parent_path()) ensure_folder(dir_.parent_path(), 0700, false);
    if (!ensure_folder(dir_, 0755, false) || !write_file_replacing(entry_path(), text, 0644))
        throw std::runtime_error("cannot write " + entry_path().string());
}

void Autostart::disable() const {
    std::error_code ec;
    std::filesystem::remove(entry_path(), ec);
    if (ec) throw std::runtime_error(ec.message());
}

bool Autostart::is_enabled() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(entry_path(), ec);
}

}  // namespace volcet
