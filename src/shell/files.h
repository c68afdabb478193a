// Small files of the app's own, read and written without trusting what lies
// at their path: no links followed, no FIFOs or devices read, bounded size,
// modes that do not depend on the umask.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace volcet {

// The whole file when it is a regular file (not a link, FIFO or device) of
// at most `limit` bytes; none otherwise. Never blocks on what it finds.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

// Writes the whole file through a temporary file in the same folder that
// then replaces it: a reader sees the old or the new bytes, and a link at
// the path is replaced, never followed. The file gets exactly `mode`.
// Returns false on any failure (the old file stays).
bool write_file_replacing(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Creates the folder and missing parents with `mode` (whatever the umask);
// with `set_existing`, an existing folder of this user's (not a link) is set
// to `mode` too. False when it is not a folder afterwards.
bool ensure_folder(const std::filesystem::path& folder, mode_t mode, bool set_existing);

}  // namespace volcet
