/*
 * Builds per-user folder paths from GLib's XDG lookups, each joined with the given identifier. It
 * also keeps the running executable's resolved path in a file-local value, which
 * record_executable_path fills and executable_path returns; the value is empty until recorded.
 */
#include "shell/paths.h"

#include <glib.h>

#include <system_error>

namespace volcet {
namespace {
std::filesystem::path recorded_executable;
}

std::filesystem::path data_dir(std::string_view identifier) {
    return std::filesystem::path(g_get_user_data_dir()) / identifier;
}

std::filesystem::path cache_dir(std::string_view identifier) {
    return std::filesystem::path(g_get_user_cache_dir()) / identifier;
}

std::filesystem::path config_dir(std::string_view identifier) {
    return std::filesystem::path(g_get_user_config_dir()) / identifier;
}

std::filesystem::path autostart_dir() { return std::filesystem::path(g_get_user_config_dir()) / "autostart"; }

std::filesystem::path download_dir() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

const std::filesystem::path& executable_path() { return recorded_executable; }

void record_executable_path() {
    std::error_code ec;
    // The error_code overload of canonical never throws; on failure it returns an empty path, so
    // the recorded value stays empty.
    recorded_executable = std::filesystem::canonical("/proc/self/exe", ec);
}

}  // namespace volcet
