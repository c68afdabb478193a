#include "main/command_table.h"

#include "foco/foco.h"
#include "main/drag.h"
#include "main/show.h"
#include "main/update_probe.h"
#include "main/widget_window.h"
#include "oauth/oauth.h"

#include <cstdlib>
#include <thread>

namespace volcet {
namespace {

void register_focus_commands(Commands& commands, Desktop& desktop) {
    commands.add("widget_tomar_foco", [&desktop](const Json&) -> Json {
        foco::tomar(desktop);
        return nullptr;
    });
    commands.add("widget_devolver_foco", [&desktop](const Json&) -> Json {
        foco::devolver(desktop);
        return nullptr;
    });
}

void register_sign_in_commands(Commands& commands) {
    commands.add("oauth_port", [](const Json&) -> Json { return oauth::kPuerto; });
    // The receiver blocks for up to three minutes: it waits on a worker
    // thread and answers from there.
    commands.add_async("oauth_wait", [](const Json& args, Reply reply) {
        std::string state;
        try {
            state = string_arg(args, "oauth_wait", "state");
        } catch (const Failure& f) {
            reply(Answer::failure(f.what()));
            return;
        }
        try {
            std::thread([state = std::move(state), reply] {
                oauth::Resultado r = oauth::esperar_codigo(state);
                reply(r.ok ? Answer::success(r.texto) : Answer::failure(r.texto));
            }).detach();
        } catch (const std::exception& e) {
            reply(Answer::failure(e.what()));
        }
    });
}

}  // namespace

void register_commands(Commands& commands, Desktop& desktop, IdleTime& idle, IdleTime* wayland_idle) {
    register_sign_in_commands(commands);
    commands.add("show_panel", [&desktop](const Json&) -> Json {
        show(desktop);
        return nullptr;
    });
    // Every call asks the desktop again: no caching. Under Wayland, Mutter's
    // monitor over the bus (without blocking), else the compositor's idle
    // notifications; with neither the call fails, so the idle watcher skips
    // its tick rather than pause on a false reading.
    commands.add_async("inactividad_segundos", [&idle, wayland_idle](const Json&, Reply reply) {
        if (!is_wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) {
            reply(Answer::success(idle_answer(idle.seconds())));
            return;
        }
        DesktopIdleTime().seconds([reply, wayland_idle](std::optional<double> seconds) {
            if (!seconds && wayland_idle) seconds = wayland_idle->seconds();
            if (seconds) reply(Answer::success(idle_answer(seconds)));
            else reply(Answer::failure("no trustworthy idle time on this desktop"));
        });
    });
    register_widget_window_commands(commands, desktop);
    register_drag_commands(commands, desktop);
    register_focus_commands(commands, desktop);
    register_update_commands(commands, desktop);
}

}  // namespace volcet
