/*
 * Checks page addresses and file paths with GLib and std::filesystem, then hands the accepted ones
 * to the desktop's default handler. stays_in_app and is_external_link_scheme check addresses a
 * page wants. may_reveal checks a path against the canonical download folder before
 * reveal_in_folder opens its parent.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace volcet {

bool is_external_link_scheme(std::string_view url) {
    // A null result means the text has no scheme. The scheme is lowercased so that "HTTPS" also
    // matches.
    char* scheme = g_uri_parse_scheme(std::string(url).c_str());
    if (!scheme) return false;
    std::string s = scheme;
    g_free(scheme);
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

bool stays_in_app(std::string_view url, std::string_view scheme, std::string_view host) {
    std::string text(url);
    if (g_str_has_prefix(text.c_str(), "blob:")) text.erase(0, 5);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* s = g_uri_get_scheme(uri);
    const char* h = g_uri_get_host(uri);
    // The scheme compares without case but the host exactly. Any user part or explicit port
    // rejects the address.
    bool ours = s && h && g_ascii_strcasecmp(s, std::string(scheme).c_str()) == 0 && std::string_view(h) == host &&
                g_uri_get_userinfo(uri) == nullptr && g_uri_get_port(uri) == -1;
    g_uri_unref(uri);
    return ours;
}

bool may_reveal(std::string_view path, const std::filesystem::path& downloads) {
    // A NUL would cut the path short once it is passed to the system, so it is refused outright.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
    std::error_code ec;
    // canonical resolves links and fails for paths that do not exist.
    std::filesystem::path real = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec) return false;
    std::filesystem::path folder = std::filesystem::canonical(downloads, ec);
    if (ec) return false;
    // The folder's components must all prefix the path, plus at least one more. This rules out the
    // folder itself and a sibling such as "Descargas-otra".
    auto [inside, rest] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    return inside == folder.end() && rest != real.end();
}

std::optional<std::filesystem::path> download_folder() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
}

void open_with_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // A fixed message is used when GLib gives no error.
        std::string message = error ? error->message : "cannot open the link";
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }
}

void reveal_in_folder(const std::string& path) {
    auto folder = std::filesystem::path(path).parent_path();
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string text = uri;
    g_free(uri);
    open_with_default_handler(text);
}

}  // namespace volcet
