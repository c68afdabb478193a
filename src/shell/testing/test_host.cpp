// The real app with a control socket for tests (VOLCET_CONTROL_SOCKET).
#include "main/start.h"
#include "shell/testing/control_socket.h"
#include "shell/updater/updater.h"

#include <cstdlib>

int main(int argc, char** argv) {
    volcet::StartHooks hooks;
    if (const char* path = std::getenv("VOLCET_CONTROL_SOCKET"))
        hooks.after_setup = [path](volcet::GtkShell& shell) { volcet::attach_control_socket(shell, path); };
    // The update endpoint, key and authority of a test's own server.
    hooks.adjust_updater = [](volcet::update::Settings& s, std::optional<std::filesystem::path>& extra_ca) {
        if (const char* endpoint = std::getenv("VOLCET_TEST_UPDATE_ENDPOINT")) s.endpoints = {endpoint};
        if (const char* key = std::getenv("VOLCET_TEST_UPDATER_PUBKEY")) s.pubkey_b64 = key;
        if (const char* ca = std::getenv("VOLCET_TEST_CA")) extra_ca = ca;
    };
    // Tests that run several hosts at once give each its own instance name.
    if (const char* name = std::getenv("VOLCET_INSTANCE_NAME")) hooks.instance_name = name;
    return volcet::run_volcet(argc, argv, hooks);
}
