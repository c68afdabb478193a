#include "main/commands.h"

namespace volcet {
void Commands::add(std::string name, Sync run) {
    table_[std::move(name)] = [run = std::move(run)](const Json& args, Reply reply) {
        Answer answer;
        try {
            answer = Answer::success(run(args));
        } catch (const std::exception& e) {
            // A command's failure, or anything else a body throws, answers
            // the page rather than escaping into the web view's callback.
            answer = Answer::failure(e.what());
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
