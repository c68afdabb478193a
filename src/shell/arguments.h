// Reading the arguments of a page call: by key, by JSON type, no coercion.
#pragma once

#include "shell/desktop.h"

#include <string>
#include <string_view>

namespace volcet {

// Argument readers. A missing key, a null or a value of another JSON type
// throws a Failure naming the command and the key.
double number_arg(const Json& args, std::string_view command, std::string_view key);
bool bool_arg(const Json& args, std::string_view command, std::string_view key);
std::string string_arg(const Json& args, std::string_view command, std::string_view key);

}  // namespace volcet
