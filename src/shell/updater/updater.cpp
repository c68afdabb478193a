/*
 * Implements the self-updater's steps and the install step that runs with an administrator's
 * rights. check tries the configured endpoints in order and stops at the first one that answers
 * 204 or gives a manifest. When that manifest names a newer release, it becomes the single pending
 * offer under a fresh id, and any earlier id stops working. download fetches the offer's package,
 * verifies its signature and stores the bytes only if that offer is still current. install needs
 * those bytes and verifies them again before placing them. If place_package does not report Done,
 * install writes a private copy and calls the admin runner, whose command line run_install_step
 * serves in the elevated process.
 */
#include "shell/updater/updater.h"

#include "shell/updater/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

// Passed to posix_spawnp, so pkexec starts with this process's environment.
extern char** environ;

namespace volcet::update {
namespace fs = std::filesystem;
namespace {

// Any 2xx status counts as success, so 201 passes and 301 fails; check handles 204 before calling
// this.
bool success_status(long status) { return status >= 200 && status <= 299; }

// Takes the headers by value, so the caller's list is left unchanged and the added header goes
// only on this one request.
Headers with(Headers headers, const char* name, const char* value) {
    headers.emplace_back(name, value);
    return headers;
}

// Reads the whole file into memory and throws when it cannot be opened.
std::vector<unsigned char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private folder for the package the administrator's step reads.
fs::path write_private_copy(const std::vector<unsigned char>& package, fs::path& folder) {
    // An unset or empty XDG_RUNTIME_DIR falls back to /tmp, giving for example
    // /tmp/volcet-time-update-XXXXXX as the template.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string templ = (fs::path(runtime && *runtime ? runtime : "/tmp") / "volcet-time-update-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700; on failure,
    // errno goes into the exception.
    if (!::mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "cannot create " + templ);
    // Set before the package is written, so the caller's cleanup also removes the folder when a
    // later step throws.
    folder = templ;
    fs::path file = folder / "package.tar.gz";
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    // Checking the flush catches short or failed writes here, before the administrator's step
    // would read a truncated file.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
    return file;
}

}  // namespace

// Chosen at compile time; any processor not listed gives "unknown".
std::string build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

// The char* array points into the strings held by line, so line must outlive the spawn.
int run_with_pkexec(const std::vector<std::string>& argv) {
    std::vector<std::string> line{"pkexec"};
    line.insert(line.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& a : line) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for pkexec and returns an error number directly instead of
    // setting errno.
    int rc = ::posix_spawnp(&pid, "pkexec", nullptr, nullptr, args.data(), environ);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot ask for an administrator (pkexec)");
    int status = 0;
    // Retries only when waitpid is interrupted by a signal, so the child is always reaped before
    // its status is read.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Follows the shell's convention for a child killed by a signal: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

SelfUpdater::SelfUpdater(Settings settings, std::unique_ptr<Transport> transport, AdminRunner admin)
    : settings_(std::move(settings)), transport_(std::move(transport)), admin_(std::move(admin)) {}

// Throws before any request if no endpoint is configured or the running version does not parse.
std::optional<Offer> SelfUpdater::check(const Headers& headers, std::chrono::milliseconds timeout) {
    if (settings_.endpoints.empty()) throw std::runtime_error("no update endpoint is configured");
    std::optional<Version> current = parse_version(settings_.current_version);
    if (!current) throw std::runtime_error("the running version is not a semantic version");
    std::string failure;
    // A thrown transport error or a non-2xx answer records its text and moves on to the next
    // endpoint; a manifest that parse_manifest rejects is not caught, so it ends the check.
    for (const std::string& endpoint : settings_.endpoints) {
        std::string url = endpoint_url(endpoint, settings_.target, settings_.arch, settings_.current_version);
        Response r;
        try {
            r = transport_->get(url, with(headers, "Accept", "application/json"),
                                {timeout, settings_.max_manifest_bytes, settings_.stall_seconds});
        } catch (const std::exception& e) {
            failure = e.what();
            continue;
        }
        // 204 means there is no update, and no later endpoint is asked.
        if (r.status == 204) return std::nullopt;
        if (!success_status(r.status)) {
            failure = "the update endpoint answered " + std::to_string(r.status);
            continue;
        }
        Release release = parse_manifest(r.body, platform_keys(settings_.target, settings_.arch));
        // Equal counts as not newer: a manifest for 0.5.0 while 0.5.0 runs gives no offer.
        if (compare(release.version, *current) <= 0) return std::nullopt;
        std::lock_guard lock(mutex_);
        // Stores the caller's headers so the download sends the same ones; the package stays null
        // until download succeeds.
        pending_ = Pending{next_id_++, std::move(release), headers, nullptr};
        return Offer{pending_->id, pending_->release.version.text()};
    }
    // Reached only when every endpoint failed; the text is that of the last failure.
    throw std::runtime_error(failure);
}

// Returns a copy, so callers work without holding the lock; the shared pointer keeps the bytes
// alive even if a later check replaces pending_.
SelfUpdater::Pending SelfUpdater::pending(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (!pending_ || pending_->id != id) throw std::runtime_error("this update is no longer offered");
    return *pending_;
}

void SelfUpdater::download(std::uint64_t id) {
    Pending p = pending(id);
    // No overall timeout for the package; only the size limit and the stall limit bound the
    // transfer.
    Response r = transport_->get(p.release.url, with(p.headers, "Accept", "application/octet-stream"),
                                 {std::nullopt, settings_.max_package_bytes, settings_.stall_seconds});
    if (!success_status(r.status)) throw std::runtime_error("the package address answered " + std::to_string(r.status));
    auto package = std::make_shared<std::vector<unsigned char>>(r.body.begin(), r.body.end());
    // Verifies before storing, so a failure leaves the offer without a package and install refuses
    // it.
    verify_base64(*package, p.release.signature, settings_.pubkey_b64, p.release.version.text());
    std::lock_guard lock(mutex_);
    // A check made during the download may have replaced the offer; the bytes are then dropped.
    if (pending_ && pending_->id == id) pending_->package = std::move(package);
}

void SelfUpdater::install(std::uint64_t id) {
    Pending p = pending(id);
    if (!p.package) throw std::runtime_error("the update has not been downloaded");
    if (!settings_.installed_folder) throw std::runtime_error("this program was not started from an installed folder");
    const std::string version = p.release.version.text();
    // Verifies the stored bytes again before anything is written.
    verify_base64(*p.package, p.release.signature, settings_.pubkey_b64, version);
    // Any result other than Done falls through to the administrator's path below.
    if (place_package(*p.package, *settings_.installed_folder) == Placed::Done) return;

    // Not ours to write: the program's own install step, as an administrator,
    // on a copy that it verifies again from the bytes it reads.
    fs::path folder;
    // Removes the private folder on every way out, including a throw from writing the copy or from
    // admin_; an empty path means nothing was created.
    struct Cleanup {
        fs::path& folder;
        ~Cleanup() {
            std::error_code ec;
            if (!folder.empty()) fs::remove_all(folder, ec);
        }
    } cleanup{folder};
    fs::path file = write_private_copy(*p.package, folder);
    // The argument order (program, flag, file, signature, version) is what the elevated process
    // passes on to run_install_step; the key and running version are not sent.
    int status = admin_({settings_.program.string(), kInstallStepFlag, file.string(), p.release.signature, version});
    // Any nonzero status fails, for example pkexec's 126 or 127.
    if (status != 0)
        throw std::runtime_error("installing needs an administrator, and the authorisation was refused or failed (status " +
                                 std::to_string(status) + ")");
}

// Every std::exception becomes exit status 1 with a message on standard error; success returns 0.
int run_install_step(const fs::path& package_file, const std::string& signature_b64, const std::string& version,
                     const std::string& pubkey_b64, const std::string& current_version,
                     const std::optional<fs::path>& installed) {
    try {
        if (!installed) throw std::runtime_error("this program was not started from an installed folder");
        std::optional<Version> offered = parse_version(version), running = parse_version(current_version);
        // An offered or running version that does not parse is refused in the same way as one that
        // is not newer.
        if (!offered || !running || compare(*offered, *running) <= 0)
            throw std::runtime_error("the package is not newer than " + current_version);
        // The file is read once, so the bytes that are verified are the same bytes that get
        // placed.
        std::vector<unsigned char> package = read_file(package_file);
        verify_base64(package, signature_b64, pubkey_b64, version);
        // Here any result other than Done is a failure, since there is no further step to escalate
        // to.
        if (place_package(package, *installed) != Placed::Done)
            throw std::runtime_error("cannot write beside " + installed->string());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "volcet.time: the update could not be installed: %s\n", e.what());
        return 1;
    }
}

}  // namespace volcet::update
