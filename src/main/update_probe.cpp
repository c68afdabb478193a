/*
 * Decides whether the running user can replace the installed application folder, and relaunches
 * the program into a new executable. The folder is found by walking up from the executable to the
 * first component whose extension is exactly "app". A probe file named after the process id is
 * created beside that folder; the answer is yes only when the create succeeds and the probe's
 * owner equals the folder's owner. reiniciar spawns the target with a clean signal and descriptor
 * state, giving up the single-instance name first and taking it back if the spawn fails. Both
 * routines are also exposed as commands.
 */
#include "main/update_probe.h"

#include "shell/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

extern char** environ;

namespace volcet {

std::string extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    // A leading dot alone is no extension, so ".app" gives an empty string while "a..app" gives
    // "app".
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

std::optional<std::filesystem::path> paquete_app(const std::filesystem::path& executable) {
    std::filesystem::path p = executable;
    for (;;) {
        if (extension(p) == "app") return p;
        std::filesystem::path parent = p.parent_path();
        // The walk stops at the root, where parent_path returns the same path, or at the empty
        // parent of a relative path; "/opt/x.app.bak/bin/v" climbs to "/" and gives nullopt.
        if (parent.empty() || parent == p) return std::nullopt;
        p = parent;
    }
}

std::optional<std::filesystem::path> ruta_sonda(const std::filesystem::path& executable, pid_t pid) {
    std::optional<std::filesystem::path> bundle = paquete_app(executable);
    if (!bundle) return std::nullopt;
    std::filesystem::path folder = bundle->parent_path();
    // A folder directly under the root still has "/" as its parent, so "/v.app/bin/v" with pid 7
    // gives "/.volcet-time-7".
    if (folder.empty() || folder == *bundle) return std::nullopt;
    return folder / (".volcet-time-" + std::to_string(pid));
}

bool actualizable(const std::filesystem::path& executable, pid_t pid) {
    std::optional<std::filesystem::path> probe = ruta_sonda(executable, pid);
    if (!probe) return false;
    // Never through a link: a link planted under the probe's name must not
    // truncate the file it points to.
    int fd = ::open(probe->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    bool probe_ok = false;
    uid_t probe_owner = 0;
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            probe_ok = true;
            probe_owner = st.st_uid;
        }
        ::close(fd);
    }
    ::unlink(probe->c_str());
    struct stat bundle_st;
    // ruta_sonda already found the folder, so paquete_app returns a value here; lstat reads the
    // owner of the folder entry itself, not of a link target.
    if (::lstat(paquete_app(executable)->c_str(), &bundle_st) != 0) return false;
    // A newly created file is owned by the creating process's effective user, so equal owners mean
    // this user can write beside the folder and also owns it.
    return probe_ok && probe_owner == bundle_st.st_uid;
}

bool actualizable() {
    std::error_code ec;
    // On Linux /proc/self/exe links to the running executable; any read error or an empty result
    // gives false.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return false;
    return actualizable(exe, ::getpid());
}

std::vector<std::string> argumentos_relanzar(bool segundo_plano) {
    if (segundo_plano) return {"--background"};
    return {};
}

void reiniciar(Desktop& desktop, const std::optional<std::filesystem::path>& target, bool segundo_plano) {
    // With no target or an empty path there is nothing to spawn: the process only quits with
    // status 0 and leaves the instance name alone.
    if (!target || target->empty()) {
        desktop.quit(0);
        return;
    }
    std::string program = target->string();
    std::vector<std::string> args = argumentos_relanzar(segundo_plano);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The new process starts clean: default signal handling, nothing blocked
    // and no descriptor of ours beyond the standard streams.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, every descriptor from 3 upward is closed, leaving only standard input, output
    // and error.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The new process becomes the running instance: the name is free before it starts.
    desktop.release_instance();
    pid_t pid = 0;
    // The child gets the current environment; posix_spawn returns an error number, which strerror
    // reports directly.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "volcet.time: no se pudo arrancar la versión nueva: %s\n", std::strerror(rc));
        // The name is taken back so that a later second start still finds this process as the
        // running instance.
        desktop.reclaim_instance();
        return;
    }
    desktop.quit(0);
}

void register_update_commands(Commands& commands, Desktop& desktop) {
    commands.add("actualizable", [](const Json&) -> Json { return actualizable(); });
    commands.add("reiniciar", [&desktop](const Json& args) -> Json {
        // The argument is read first, so a missing segundoPlano makes the command fail before any
        // relaunch or quit.
        bool segundo_plano = bool_arg(args, "reiniciar", "segundoPlano");
        std::optional<std::filesystem::path> target;
        // An unknown executable path leaves target empty, and reiniciar then only quits.
        if (!executable_path().empty()) target = executable_path();
        reiniciar(desktop, target, segundo_plano);
        return nullptr;
    });
}

}  // namespace volcet
