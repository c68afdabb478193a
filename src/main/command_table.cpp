#include "main/command_table.h"

#include "foco/foco.h"
#include "main/drag.h"
#include "main/show.h"
#include "main/update_probe.h"
#include "main/widget_window.h"
#include "oauth/oauth.h"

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

void register_commands(Commands& commands, Desktop& desktop, IdleTime& idle) {
    register_sign_in_commands(commands);
    commands.add("show_panel", [&desktop](const Json&) -> Json {
        show(desktop);
        return nullptr;
    });
    // Every call asks the desktop again: no caching.
    commands.add("inactividad_segundos", [&idle](const Json&) -> Json { return idle_answer(idle.seconds()); });
    register_widget_window_commands(commands, desktop);
    register_drag_commands(commands, desktop);
    register_focus_commands(commands, desktop);
    register_update_commands(commands, desktop);
}

}  // namespace volcet
