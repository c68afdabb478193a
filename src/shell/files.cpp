/*
 * Small files are read and written with raw POSIX calls. read_small_file opens without following
 * links and without blocking, checks the open descriptor itself with fstat, then reads at most one
 * byte past the limit. write_file_replacing writes a temporary file next to the target, sets its
 * mode and syncs it, then renames it over the target. ensure_folder creates missing parents first,
 * then sets each new folder's mode explicitly. Fd closes the descriptor on every early return.
 */
#include "shell/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace volcet {
namespace {

// Owns one descriptor and closes it on destruction unless it is negative; code that closes it
// itself sets it to -1 first.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Loops over short writes and retries EINTR; a write that returns 0 counts as failure, so the loop
// cannot spin forever.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0) return std::nullopt;
    // Checks the descriptor already open, not the path again, so the type and size checked are
    // those of the file that is read.
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::size_t>(st.st_size) > limit)
        return std::nullopt;
    std::string text;
    std::vector<char> buf(limit + 1);
    // One byte beyond the limit tells a file that grew since the check.
    while (text.size() <= limit) {
        // Each read asks only for what is left up to limit + 1: with limit 4096 and 4000 bytes
        // read, it asks for 97.
        ssize_t n = ::read(file.fd, buf.data(), limit + 1 - text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf.data(), static_cast<size_t>(n));
    }
    if (text.size() > limit) return std::nullopt;
    return text;
}

bool write_file_replacing(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // mkostemp fills in the XXXXXX; the temporary file sits in the same folder, so the rename
    // stays on one filesystem.
    std::string temp = path.string() + ".XXXXXX";
    Fd file(::mkostemp(temp.data(), O_CLOEXEC));
    if (file.fd < 0) return false;
    // fchmod sets the exact mode whatever mkostemp and the umask gave; the fsync makes the bytes
    // durable before the name points to them.
    bool ok = ::fchmod(file.fd, mode) == 0 && write_all(file.fd, bytes) && ::fsync(file.fd) == 0;
    // A failed close also fails the write; setting the descriptor to -1 keeps Fd from closing it a
    // second time.
    ok = ::close(file.fd) == 0 && ok;
    file.fd = -1;
    // rename replaces whatever entry sits at the path, including a link, rather than writing
    // through it.
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool ensure_folder(const std::filesystem::path& folder, mode_t mode, bool set_existing) {
    struct stat st;
    // lstat does not follow links, so a link, even to a folder, is "not a folder" and gives false.
    if (::lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
        // Only this user's folders are changed; another user's folder keeps its mode, and a failed
        // chmod is ignored.
        if (set_existing && st.st_uid == ::getuid() && (st.st_mode & 07777) != mode) ::chmod(folder.c_str(), mode);
        return true;
    }
    // Parents are created first, recursively, with the same mode but never re-set if they already
    // exist; the parent_path() != folder test stops at the root.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder.parent_path(), ec) && !ensure_folder(folder.parent_path(), mode, false))
            return false;
    }
    // EEXIST is tolerated when the folder appears meanwhile; the final lstat confirms that a
    // folder is what stands there.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return false;
    ::chmod(folder.c_str(), mode);  // mkdir's mode is cut by the umask
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace volcet
