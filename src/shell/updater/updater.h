// The self-updater behind the shell's `updater` family: asks the update
// endpoint, downloads and verifies the package, puts it in place.
#pragma once

#include "shell/updater/transport.h"
#include "shell/updater/update_rules.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace volcet::update {

struct Settings {
    std::vector<std::string> endpoints;  // templates with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey_b64;              // base64 of a minisign public-key file
    std::string current_version;
    std::string target = "linux";
    std::string arch;                    // the build's processor
    std::optional<std::filesystem::path> installed_folder;  // none: not run from an installed folder
    std::filesystem::path program;       // the running executable, for the administrator's install step
    std::size_t max_manifest_bytes = 1 << 20;
    std::size_t max_package_bytes = std::size_t(512) << 20;
    long stall_seconds = 60;
};

// The processor this program was built for.
std::string build_arch();

// Runs a command line with an administrator's rights and returns its exit
// status (pkexec by default).
using AdminRunner = std::function<int(const std::vector<std::string>& argv)>;
int run_with_pkexec(const std::vector<std::string>& argv);

// The argument that starts the program's own install step.
inline constexpr const char* kInstallStepFlag = "--install-update";

// An offered update as the page sees it.
struct Offer {
    std::uint64_t id;
    std::string version;
};

class SelfUpdater {
public:
    SelfUpdater(Settings settings, std::unique_ptr<Transport> transport, AdminRunner admin = run_with_pkexec);

    // Null when there is no newer version. Throws with the failure's text.
    std::optional<Offer> check(const Headers& headers, std::chrono::milliseconds timeout);
    // Downloads the offer's package and verifies its signature.
    void download(std::uint64_t id);
    // Verifies the downloaded package again and puts it in the installed
    // folder's place, asking for an administrator where this user may not.
    void install(std::uint64_t id);

    const Settings& settings() const { return settings_; }

private:
    struct Pending {
        std::uint64_t id = 0;
        Release release;
        Headers headers;
        std::shared_ptr<const std::vector<unsigned char>> package;
    };
    Pending pending(std::uint64_t id);

    Settings settings_;
    std::unique_ptr<Transport> transport_;
    AdminRunner admin_;
    std::mutex mutex_;
    std::optional<Pending> pending_;
    std::uint64_t next_id_ = 1;
};

// The program's own install step, as the administrator runs it: reads the
// package file once, verifies those bytes with the built-in key, refuses
// anything not newer than `current_version`, then places it. Returns the
// exit status; failures are written to standard error.
int run_install_step(const std::filesystem::path& package_file, const std::string& signature_b64,
                     const std::string& version, const std::string& pubkey_b64, const std::string& current_version,
                     const std::optional<std::filesystem::path>& installed);

}  // namespace volcet::update
