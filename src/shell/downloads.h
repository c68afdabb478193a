// Where the web views' downloads land: the person's download folder, under
// the name the page suggested, never over an existing file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace volcet {

// The suggested name as a plain file name: no folders, no control
// characters, never "." or ".."; "descarga" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The first free path in `folder` for `name`: the name itself, then
// "stem (1).ext", "stem (2).ext", ... as browsers number them.
std::filesystem::path fresh_download_path(const std::filesystem::path& folder, std::string_view name,
                                          const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace volcet
