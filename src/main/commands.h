// The table of the program's own page commands: exact names, arguments read
// by fixed rules, one answer per call.
#pragma once

#include "shell/answer.h"
#include "shell/arguments.h"
#include "shell/desktop.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace volcet {

class Commands {
public:
    // Runs to its end on the main thread; returns the success value or throws
    // Failure.
    using Sync = std::function<Json(const Json& args)>;
    // Answers later, through the reply it is given (exactly once).
    using Async = std::function<void(const Json& args, Reply reply)>;

    void add(std::string name, Sync run);
    void add_async(std::string name, Async run);

    // False when the name is not in the table: nothing runs and the caller
    // answers with its own unknown-command failure.
    bool dispatch(const std::string& name, const Json& args, const Reply& reply) const;

    bool has(const std::string& name) const { return table_.count(name) != 0; }

private:
    std::map<std::string, Async, std::less<>> table_;
};

}  // namespace volcet
