/*
 * Installs an update package by extracting it into a private working folder created beside the
 * installed folder, then swapping the two folders. place_package creates a WorkFolder and calls
 * extract_package, which passes each tar entry through place_entry to check it and strip its top
 * name before libarchive writes it. It then calls check_new_folder and exchanges the fresh and
 * installed folders with renameat2, falling back to two renames. The old folder ends up inside the
 * working folder, whose destructor deletes it along with anything else left there. Permission
 * errors return Placed::NeedsAdmin, and every other failure throws.
 */
#include "shell/updater/install.h"

#include "shell/updater/update_rules.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace volcet::update {
namespace fs = std::filesystem;
namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// The hard-link test comes before the file-type switch, so an entry that carries a link target is
// never handled as a plain file. Devices, FIFOs and sockets all fall to Other, which place_entry
// refuses.
EntryType entry_type(archive_entry* e) {
    if (archive_entry_hardlink(e)) return EntryType::Hardlink;
    switch (archive_entry_filetype(e)) {
    case AE_IFREG: return EntryType::File;
    case AE_IFDIR: return EntryType::Directory;
    case AE_IFLNK: return EntryType::Symlink;
    default: return EntryType::Other;
    }
}

// The message is `what`, followed by ": " and libarchive's last error text when libarchive has
// one.
std::runtime_error archive_failure(archive* a, const std::string& what) {
    const char* text = archive_error_string(a);
    return std::runtime_error(what + (text ? ": " + std::string(text) : std::string()));
}

[[noreturn]] void fail_errno(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

// Swaps the two paths in one atomic step through the raw syscall. It returns -1 with errno set
// when the kernel or file system refuses RENAME_EXCHANGE.
int exchange(const fs::path& a, const fs::path& b) {
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// EROFS counts here too, so a read-only mount is reported as NeedsAdmin in the same way as a
// missing write permission.
bool permission_error(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The working folder beside the installed one, removed with everything in it.
class WorkFolder {
public:
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700. On failure path_
    // stays empty and errno is kept so the caller can decide between NeedsAdmin and an error.
    explicit WorkFolder(const fs::path& parent) {
        std::string templ = (parent / ".volcet-time-update-XXXXXX").string();
        if (!::mkdtemp(templ.data())) {
            error_ = errno;
            return;
        }
        path_ = templ;
    }
    // Errors are swallowed so that this cleanup cannot throw from a destructor, which may run
    // while an extraction exception is unwinding.
    ~WorkFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Copying is disabled because two copies would each try to remove the same folder.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool made() const { return !path_.empty(); }
    int error() const { return error_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    int error_ = 0;
};

// Each link's text was judged alone as it came; a chain through links
// extracted before it can still lead out. Every link, followed to its end,
// must land in the folder (the folder itself included).
void check_links_inside(const fs::path& root) {
    // This runs after every entry has been written, so each link target that the package holds
    // exists on disk. The iterator does not descend through folder links, but it still visits each
    // link itself.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_symlink()) continue;
        const std::string name = e.path().lexically_relative(root).string();
        std::error_code ec;
        // canonical follows the whole chain of links. A dangling target or a loop sets ec, so both
        // are refused here.
        fs::path real = fs::canonical(e.path(), ec);
        if (ec) throw std::runtime_error("a symbolic link cannot be followed (" + ec.message() + "): " + name);
        // root is canonical, so a component-wise prefix test is enough. Comparing components
        // rather than characters keeps a sibling such as /x/app2 from passing as inside /x/app.
        if (std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first != root.end())
            throw std::runtime_error("a symbolic link leads outside the folder: " + name);
    }
}

}  // namespace

void extract_package(std::span<const unsigned char> package, const fs::path& destination) {
    // The deleter frees the reader on every throw below.
    ArchivePtr in(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // The archive is read straight from the span, so the package bytes must stay alive until this
    // function returns.
    if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
        throw archive_failure(in.get(), "the package is not a gzip-compressed tar archive");

    ArchivePtr out(archive_write_disk_new(), &archive_write_free);
    // Permissions and times, never owners, ACLs or attributes. libarchive's
    // own guards stay on beneath ours (entries are written under the
    // destination's absolute, link-free path).
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    // mkdir is used rather than create_directories so that an existing destination fails with
    // EEXIST instead of being merged into. Mode 0700 keeps the folder private until the final
    // chmod.
    if (::mkdir(destination.c_str(), 0700) != 0) fail_errno("cannot create " + destination.string(), errno);
    // Canonicalised once, so both the absolute entry names given to libarchive and the containment
    // test use a path free of links.
    const fs::path root = fs::canonical(destination);
    // Set by the first entry that has a name; every later entry must share that top name.
    std::optional<std::string> top;
    archive_entry* entry = nullptr;
    bool any = false;
    for (;;) {
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) throw archive_failure(in.get(), "the package cannot be read");
        Entry e;
        const char* name = archive_entry_pathname(entry);
        e.path = name ? name : "";
        e.type = entry_type(entry);
        // ORs the 07000 bits from the full mode into the permission bits, so place_entry's set-id
        // check is sure to see 04000 and 02000.
        e.mode = archive_entry_perm(entry) | (archive_entry_mode(entry) & 07000);
        if (e.type == EntryType::Hardlink) e.link_target = archive_entry_hardlink(entry);
        if (e.type == EntryType::Symlink && archive_entry_symlink(entry)) e.link_target = archive_entry_symlink(entry);
        // Throws on any refused entry. Entries already written stay on disk under the destination.
        std::string inside = place_entry(e, top);
        // Set even for the top folder entry, so an archive holding only that folder does not count
        // as empty.
        any = true;
        if (inside.empty()) continue;  // the top folder itself
        // The top folder name is replaced by root, so "volcet-time.app/bin/x" is written to
        // "<root>/bin/x".
        archive_entry_set_pathname(entry, (root / inside).c_str());
        if (e.type == EntryType::Hardlink) {
            // strip_top takes the top name by non-const reference. Passing a copy checks the
            // target against the same name and leaves the shared one untouched.
            std::optional<std::string> same_top = top;
            archive_entry_set_hardlink(entry, (root / strip_top(e.link_target, same_top)).c_str());
        }
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            throw archive_failure(out.get(), "cannot extract " + e.path);
        // Data is copied only for regular files with a body. Each block is written at the offset
        // the reader reports.
        if (e.type == EntryType::File && archive_entry_size(entry) > 0) {
            const void* block;
            size_t size;
            la_int64_t offset;
            while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    throw archive_failure(out.get(), "cannot write " + e.path);
            }
            // Anything other than a clean end of this entry's data means the package is truncated
            // or corrupt.
            if (rc != ARCHIVE_EOF) throw archive_failure(in.get(), "the package cannot be read");
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            throw archive_failure(out.get(), "cannot finish " + e.path);
    }
    // libarchive applies some deferred work, such as folder permissions and times, when the writer
    // closes, so a failure here counts as a failed extraction.
    if (archive_write_close(out.get()) != ARCHIVE_OK) throw archive_failure(out.get(), "cannot finish the extraction");
    // An archive whose first header fails to read has already thrown inside the loop, so this
    // catches only a valid archive with no entries.
    if (!any) throw std::runtime_error("the package is empty");
    // Link chains can only be judged now, once every target of the chain exists on disk.
    check_links_inside(root);
    ::chmod(destination.c_str(), 0755);
}

void check_new_folder(const fs::path& folder) {
    // lstat is used rather than stat, so a symbolic link at bin/volcet-time fails even if it
    // points at an executable file.
    fs::path program = folder / kProgramInFolder;
    struct stat st;
    // Only the owner's execute bit is tested.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        throw std::runtime_error(std::string("the package holds no executable ") + kProgramInFolder);
}

Placed place_package(std::span<const unsigned char> package, const fs::path& installed) {
    fs::path parent = installed.parent_path();
    // A bare name has an empty parent, and the root folder is its own parent, so neither leaves
    // anywhere to create the working folder.
    if (parent.empty() || parent == installed) throw std::runtime_error("the installed folder has no parent folder");
    WorkFolder work(parent);
    if (!work.made()) {
        if (permission_error(work.error())) return Placed::NeedsAdmin;
        fail_errno("cannot create a working folder beside " + installed.string(), work.error());
    }
    // The fresh folder gets the installed folder's name and sits on the same file system, so a
    // rename can put it in place.
    fs::path fresh = work.path() / installed.filename();
    extract_package(package, fresh);
    check_new_folder(fresh);

    // The old folder is deleted by WorkFolder's destructor as this function returns.
    if (exchange(fresh, installed) == 0) return Placed::Done;  // the old folder now sits in the working folder
    int error = errno;
    if (permission_error(error)) return Placed::NeedsAdmin;
    // No exchange here (a file system without it, or refused for another
    // reason): move the old folder aside, the new one in, and the old one
    // back if that fails.
    fs::path old = work.path() / (installed.filename().string() + ".old");
    // If this rename fails, nothing has moved yet and the installed folder is untouched.
    if (::rename(installed.c_str(), old.c_str()) != 0) fail_errno("cannot move " + installed.string(), errno);
    if (::rename(fresh.c_str(), installed.c_str()) != 0) {
        // The error is saved first because the restoring rename below may overwrite errno.
        error = errno;
        ::rename(old.c_str(), installed.c_str());
        fail_errno("cannot move the new folder into place", error);
    }
    return Placed::Done;
}

}  // namespace volcet::update
