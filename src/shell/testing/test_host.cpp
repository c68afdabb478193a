// The real app with a control socket for tests (VOLCET_CONTROL_SOCKET).
#include "main/start.h"
#include "shell/testing/control_socket.h"

#include <cstdlib>

int main(int argc, char** argv) {
    volcet::StartHooks hooks;
    if (const char* path = std::getenv("VOLCET_CONTROL_SOCKET"))
        hooks.after_setup = [path](volcet::GtkShell& shell) { volcet::attach_control_socket(shell, path); };
    // Tests that run several hosts at once give each its own instance name.
    if (const char* name = std::getenv("VOLCET_INSTANCE_NAME")) hooks.instance_name = name;
    return volcet::run_volcet(argc, argv, hooks);
}
