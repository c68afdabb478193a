#include "main/start.h"

#include "main/command_table.h"
#include "main/setup.h"
#include "main/show.h"
#include "shell/gtk_shell.h"
#include "shell/paths.h"
#include "shell/platform/secret_store.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <sodium.h>

#include <cstdio>
#include <optional>
#include <string>

namespace volcet {
namespace {

constexpr int kStartFailed = 101;

struct ConfigJob {
    std::optional<Configuration> config;
    std::string error;
};

// The configuration is built on a worker thread with a generous stack, then
// handed back; the thread ends with the hand-over.
std::optional<Configuration> build_configuration_on_worker() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    ConfigJob job;
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* job = static_cast<ConfigJob*>(p);
            try {
                job->config = builtin_configuration();
            } catch (const std::exception& e) {
                job->error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    if (!job.config)
        std::fprintf(stderr, "volcet.time: creating the built-in configuration failed: %s\n", job.error.c_str());
    return std::move(job.config);
}

}  // namespace

int run_volcet(int argc, char** argv, const StartHooks& hooks) {
    record_executable_path();
    // Global window positions, idle time and activation need X11; under a
    // Wayland session the app runs through XWayland.
    gdk_set_allowed_backends("x11");
    if (sodium_init() < 0) {
        std::fprintf(stderr, "volcet.time: the crypto library failed to start\n");
        return kStartFailed;
    }
    // The program reads its arguments as given: GTK's own option parsing
    // below must not take "--background" as the value of one of its options.
    std::vector<std::string> arguments(argv, argv + argc);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "volcet.time: cannot open the X11 display\n");
        return kStartFailed;
    }

    std::optional<Configuration> config = build_configuration_on_worker();
    if (!config) return kStartFailed;

    // A second start hands over to the running process: its panel comes
    // forward (nothing for a background start) and this one ends.
    InstanceClaim claim = claim_instance(hooks.instance_name.empty() ? config->identifier : hooks.instance_name,
                                         started_in_background(arguments));
    if (claim.handed_over) return 0;

    GtkShell shell(std::move(*config), builtin_bundle());
    shell.set_credential_store(make_secret_service_store(shell.config().identifier, shell.config().product_name));
    Program program(shell, std::move(arguments));
    shell.set_command_handler([&program](const std::string& name, const Json& args, const Reply& reply) {
        return program.commands().dispatch(name, args, reply);
    });
    shell.set_window_event_handler([&program](Window& window, WindowEvent event) {
        program.on_window_event(window, event);
    });
    if (claim.held) {
        claim.held->on_show([&shell] { show(shell); });
        shell.set_instance(std::move(claim.held));
    }
    bool setup_failed = false;
    int status = shell.run([&](GtkShell& s) {
        if (auto error = program.setup()) {
            std::fprintf(stderr, "volcet.time: setup failed: %s\n", error->c_str());
            setup_failed = true;
            s.quit(kStartFailed);
            return;
        }
        if (hooks.after_setup) hooks.after_setup(s);
    });
    return setup_failed ? kStartFailed : status;
}

}  // namespace volcet
