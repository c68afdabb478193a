/*
 * Reads typed arguments of a page call from a JSON object by key; each reader passes its own type
 * test to one shared lookup.
 */
#include "shell/arguments.h"

namespace volcet {
namespace {

// The value under key when it has the wanted type; else the argument error.
template <class Check>
const Json& argument(const Json& args, std::string_view command, std::string_view key,
                     const char* wanted, Check has_type) {
    // A non-object args, a missing key and a value of the wrong type all end in the same Failure,
    // with no coercion. For example, a string "1" under key x for command set gives "invalid args
    // `x` for command `set`: expected a number".
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end() && has_type(*it)) return *it;
    }
    throw Failure("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                  "`: expected " + wanted);
}

}  // namespace

// is_number accepts integers and floats alike, so an integer value is returned as a double.
double number_arg(const Json& args, std::string_view command, std::string_view key) {
    return argument(args, command, key, "a number", [](const Json& v) { return v.is_number(); })
        .get<double>();
}

bool bool_arg(const Json& args, std::string_view command, std::string_view key) {
    return argument(args, command, key, "a boolean", [](const Json& v) { return v.is_boolean(); })
        .get<bool>();
}

std::string string_arg(const Json& args, std::string_view command, std::string_view key) {
    return argument(args, command, key, "a string", [](const Json& v) { return v.is_string(); })
        .get<std::string>();
}

}  // namespace volcet
