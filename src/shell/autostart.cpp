#include "shell/autostart.h"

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
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    std::string text = autostart_entry(name_, executable);
    GError* error = nullptr;
    if (!g_file_set_contents(entry_path().c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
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
