// Native routines of the update cycle: whether this user can replace the
// installed application folder, and the relaunch into the new version.
#pragma once

#include "main/commands.h"
#include "shell/desktop.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace volcet {

// The part of the last component after its last dot; empty for none (a
// component that begins with its only dot has none).
std::string extension(const std::filesystem::path& path);
// The first path from the executable upwards (itself first) whose extension
// is exactly "app".
std::optional<std::filesystem::path> paquete_app(const std::filesystem::path& executable);
// The probe's path beside the application folder.
std::optional<std::filesystem::path> ruta_sonda(const std::filesystem::path& executable, pid_t pid);

// True when this user may create files beside the application folder and
// owns it.
bool actualizable(const std::filesystem::path& executable, pid_t pid);
// The same for the running process; false when its path is unknown.
bool actualizable();

// The argument list of the new process.
std::vector<std::string> argumentos_relanzar(bool segundo_plano);

// Starts the target and ends this process with status 0; without a target,
// only ends it. When the start fails, one line on standard error and the
// process keeps running.
void reiniciar(Desktop& desktop, const std::optional<std::filesystem::path>& target, bool segundo_plano);

// `actualizable`, `reiniciar`.
void register_update_commands(Commands& commands, Desktop& desktop);

}  // namespace volcet
