// The one answer to a page call: success with a JSON value, or failure with
// the error text the page sees (a plain string).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace volcet {

struct Answer {
    bool ok = true;
    nlohmann::json value;
    static Answer success(nlohmann::json v = nullptr) { return {true, std::move(v)}; }
    static Answer failure(std::string text) { return {false, nlohmann::json(std::move(text))}; }
};

// Called exactly once, on the main thread.
using Reply = std::function<void(Answer)>;

}  // namespace volcet
