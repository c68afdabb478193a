#include "main/start.h"

#include "main/command_table.h"
#include "main/setup.h"
#include "main/update_probe.h"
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
#include <string_view>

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

update::Settings updater_settings(const Configuration& config) {
    update::Settings s;
    s.endpoints = config.update_endpoints;
    s.pubkey_b64 = config.update_pubkey;
    s.current_version = config.version;
    s.arch = update::build_arch();
    s.program = executable_path();
    if (!executable_path().empty()) s.installed_folder = paquete_app(executable_path());
    return s;
}

// `volcet-time --install-update <package> <signature> <version>`, as the
// administrator runs it through pkexec: the key, the running version and the
// folder come from this program itself, never from the caller.
int run_install_step(char** argv) {
    Configuration config = builtin_configuration();
    update::Settings s = updater_settings(config);
    return update::run_install_step(argv[2], argv[3], argv[4], s.pubkey_b64, s.current_version, s.installed_folder);
}

}  // namespace

int run_volcet(int argc, char** argv, const StartHooks& hooks) {
    record_executable_path();
    if (argc == 5 && std::string_view(argv[1]) == update::kInstallStepFlag) {
        if (sodium_init() < 0) return kStartFailed;
        return run_install_step(argv);
    }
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
    {
        update::Settings settings = updater_settings(shell.config());
        std::optional<std::filesystem::path> extra_ca;
        if (hooks.adjust_updater) hooks.adjust_updater(settings, extra_ca);
        shell.set_updater(
            std::make_shared<update::SelfUpdater>(std::move(settings), update::make_curl_transport(std::move(extra_ca))));
    }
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
