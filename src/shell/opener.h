// Hands links to the desktop's default handler (the browser for web links).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace volcet {

// Schemes that page links may hand to the system: http, https, mailto, tel.
bool is_external_link_scheme(std::string_view url);

// True for the addresses a window's page may navigate to: the app's own
// origin (scheme `scheme`, host `host`) and blob addresses made by it.
bool stays_in_app(std::string_view url, std::string_view scheme, std::string_view host);

// True when a file may be shown in its folder: an absolute path to
// something that exists and lies inside `downloads` once links are resolved.
bool may_reveal(std::string_view path, const std::filesystem::path& downloads);
// The person's download folder; none when the desktop names none.
std::optional<std::filesystem::path> download_folder();

// Opens the url with the default handler; throws std::runtime_error.
void open_with_default_handler(const std::string& url);
// Shows the file's folder in the file manager; throws std::runtime_error.
void reveal_in_folder(const std::string& path);

}  // namespace volcet
