#include "main/commands.h"

namespace volcet {
namespace {

// The value under key when it has the wanted type; else the argument error.
template <class Check>
const Json& argument(const Json& args, std::string_view command, std::string_view key,
                     const char* wanted, Check has_type) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end() && has_type(*it)) return *it;
    }
    throw Failure("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                  "`: expected " + wanted);
}

}  // namespace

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

void Commands::add(std::string name, Sync run) {
    table_[std::move(name)] = [run = std::move(run)](const Json& args, Reply reply) {
        Answer answer;
        try {
            answer = Answer::success(run(args));
        } catch (const Failure& f) {
            answer = Answer::failure(f.what());
        }
        reply(std::move(answer));
    };
}

void Commands::add_async(std::string name, Async run) { table_[std::move(name)] = std::move(run); }

bool Commands::dispatch(const std::string& name, const Json& args, const Reply& reply) const {
    auto it = table_.find(name);
    if (it == table_.end()) return false;
    it->second(args, reply);
    return true;
}

}  // namespace volcet
