// Putting a verified package in the installed folder's place: safe
// extraction beside it, then one exchange rename.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace volcet::update {

// Extracts a gzip-compressed tar archive into `destination` (created; must
// not exist), its single top folder becoming `destination`. Refuses entries
// that would land outside, links pointing out (alone or through other links),
// dangling or looping, devices, FIFOs, set-id bits and a second top-level
// entry. Throws std::runtime_error.
void extract_package(std::span<const unsigned char> package, const std::filesystem::path& destination);

// The program the new folder must hold, relative to it.
inline constexpr const char* kProgramInFolder = "bin/volcet-time";
// Throws unless `folder`/bin/volcet-time is an executable regular file.
void check_new_folder(const std::filesystem::path& folder);

enum class Placed { Done, NeedsAdmin };

// Extracts beside `installed` and exchanges the two folders in one step
// (renameat2 RENAME_EXCHANGE; two renames where the file system has no
// exchange), then removes the old one. NeedsAdmin when this user may not
// write beside the folder: nothing was changed. Throws on every other failure,
// with the installed folder in place.
Placed place_package(std::span<const unsigned char> package, const std::filesystem::path& installed);

}  // namespace volcet::update
