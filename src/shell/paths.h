// Where the application keeps its files, named by the bundle identifier.
#pragma once

#include <filesystem>
#include <string_view>

namespace volcet {

// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>).
std::filesystem::path data_dir(std::string_view identifier);
// $XDG_CACHE_HOME/<identifier> (default ~/.cache/<identifier>).
std::filesystem::path cache_dir(std::string_view identifier);
// $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>).
std::filesystem::path config_dir(std::string_view identifier);
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
std::filesystem::path autostart_dir();
// The person's download folder (XDG_DOWNLOAD_DIR), else ~/Downloads.
std::filesystem::path download_dir();

// The real path of the running executable, recorded once at start.
const std::filesystem::path& executable_path();
void record_executable_path();

}  // namespace volcet
