// Native start-up: builds the configuration, the shell and the program's
// handlers, then gives the main thread to the event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace volcet {

class GtkShell;
namespace update {
struct Settings;
}

struct StartHooks {
    // Runs once after the setup routine (the test host attaches here).
    std::function<void(GtkShell&)> after_setup;
    // Test builds only: changes the self-updater's settings and may add a
    // certificate authority for its HTTPS.
    std::function<void(update::Settings&, std::optional<std::filesystem::path>& extra_ca)> adjust_updater;
    // The bus name that makes a process the running instance; empty: the
    // application identifier (the test host runs side by side under its own).
    std::string instance_name;
};

// Returns the exit status: 0 on quit, 101 on a failed start.
int run_volcet(int argc, char** argv, const StartHooks& hooks = {});

}  // namespace volcet
