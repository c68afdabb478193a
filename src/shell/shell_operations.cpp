// The shell's own operations, by family, as the pages call them through the
// bridge. Every call passes the grant check first.
#include "shell/arguments.h"
#include "shell/gtk_shell.h"
#include "shell/opener.h"
#include "shell/paths.h"
#include "shell/platform/credential_store.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace volcet {
namespace {

// Bundles one request for the operation tables. Every member is a reference into
// run_shell_operation's parameters, so a Call is valid only until that function returns. Anything
// a deferred operation needs later, such as the reply, has to be copied out first, as
// run_update_job does.
struct Call {
    GtkShell& shell;
    GtkWebWindow& caller;
    const std::string& family;
    const std::string& operation;
    const Json& args;
    const Reply& reply;

    // The window an operation acts on: the one named by "label", else the caller.
    GtkWebWindow& target() const {
        // A "label" that is present but not a string is ignored, and the caller is used. A string
        // label that matches no window throws, and run_shell_operation turns that into a failure
        // answer.
        if (args.is_object() && args.contains("label") && args["label"].is_string()) {
            if (GtkWebWindow* w = shell.web_window(args["label"].get<std::string>())) return *w;
            throw Failure("window not found");
        }
        return caller;
    }
    // The dotted form, for example "window.set-size", names the operation in argument error
    // messages. The tables are keyed with a colon instead, as built in run_shell_operation.
    std::string name() const { return family + "." + operation; }
    double number(const char* key) const { return number_arg(args, name(), key); }
    bool flag(const char* key) const { return bool_arg(args, name(), key); }
    std::string text(const char* key) const { return string_arg(args, name(), key); }
};

// Operations that answer at once.
using Immediate = std::function<Json(const Call&)>;
// Operations that answer through the reply, possibly later.
using Deferred = std::function<void(const Call&)>;

const std::map<std::string, Immediate, std::less<>>& immediate_operations() {
    // Built once, on first use, and searched before the deferred table. Each entry returns the
    // answer value, with null for operations that only act. "event:listen" passes its "event"
    // argument through c.text and discards the value.
    static const std::map<std::string, Immediate, std::less<>> table = {
        {"event:listen", [](const Call& c) -> Json { c.text("event"); return nullptr; }},
        {"event:unlisten", [](const Call&) -> Json { return nullptr; }},

        {"window:label", [](const Call& c) -> Json { return c.target().label(); }},
        {"window:title", [](const Call& c) -> Json { return c.target().definition().title; }},
        {"window:is-visible", [](const Call& c) -> Json { return c.target().is_visible(); }},
        {"window:is-focused", [](const Call& c) -> Json { return c.target().is_focused(); }},
        {"window:is-minimized", [](const Call& c) -> Json { return c.target().is_minimized(); }},
        {"window:scale-factor", [](const Call& c) -> Json { return c.target().scale_factor(); }},
        {"window:inner-size", [](const Call& c) -> Json {
             Size s = c.target().size();
             return {{"width", s.width}, {"height", s.height}};
         }},
        {"window:outer-position", [](const Call& c) -> Json {
             Point p = c.target().position();
             return {{"x", p.x}, {"y", p.y}};
         }},
        {"window:show", [](const Call& c) -> Json { c.target().show(); return nullptr; }},
        {"window:hide", [](const Call& c) -> Json { c.target().hide(); return nullptr; }},
        {"window:set-size", [](const Call& c) -> Json {
             // Width and height are both read before resize is called, so an error reading either
             // leaves the window unchanged.
             c.target().resize({c.number("width"), c.number("height")});
             return nullptr;
         }},
        {"window:set-always-on-top", [](const Call& c) -> Json {
             c.target().set_always_on_top(c.flag("onTop"));
             return nullptr;
         }},
        // Exist, but no window is granted them.
        {"window:set-position", [](const Call& c) -> Json {
             c.target().move_to({c.number("x"), c.number("y")});
             return nullptr;
         }},
        {"window:set-decorations", [](const Call& c) -> Json {
             c.target().set_decorations(c.flag("decorations"));
             return nullptr;
         }},
        {"window:minimize", [](const Call& c) -> Json { c.target().minimize(); return nullptr; }},
        {"window:close", [](const Call& c) -> Json { c.target().request_close(); return nullptr; }},

        {"app:name", [](const Call& c) -> Json { return c.shell.config().product_name; }},
        {"app:version", [](const Call& c) -> Json { return c.shell.config().version; }},
        {"app:identifier", [](const Call& c) -> Json { return c.shell.config().identifier; }},

        {"opener:open-url", [](const Call& c) -> Json {
             open_with_default_handler(c.text("url"));
             return nullptr;
         }},
        {"opener:reveal-item-in-dir", [](const Call& c) -> Json {
             reveal_in_folder(c.text("path"));
             return nullptr;
         }},

        {"autostart:enable", [](const Call& c) -> Json {
             // The autostart entry is given the path of the running executable as it is at the
             // time of this call.
             c.shell.autostart().enable(executable_path());
             return nullptr;
         }},
        {"autostart:disable", [](const Call& c) -> Json { c.shell.autostart().disable(); return nullptr; }},
        {"autostart:is-enabled", [](const Call& c) -> Json { return c.shell.autostart().is_enabled(); }},
    };
    return table;
}

// The request headers a page gives the update check: names that are HTTP
// tokens, values without control characters.
update::Headers update_headers(const Json& args) {
    // A missing or null "headers" member yields no headers. Any other non-object, a non-string
    // value, a name rejected by update::is_header_name or a value with a control character fails
    // the whole check before a worker starts.
    update::Headers headers;
    if (!args.is_object() || !args.contains("headers") || args["headers"].is_null()) return headers;
    if (!args["headers"].is_object()) throw Failure("updater.check: headers is not an object");
    for (const auto& [name, value] : args["headers"].items()) {
        if (!value.is_string()) throw Failure("updater.check: header " + name + " is not a string");
        std::string text = value.get<std::string>();
        // Rejects bytes below 0x20 and the byte 0x7f, so a value holding a line break or a tab
        // fails, while bytes of 0x80 and above pass.
        bool clean = std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        if (!update::is_header_name(name) || !clean) throw Failure("updater.check: header " + name + " is not valid");
        headers.emplace_back(name, text);
    }
    return headers;
}

std::chrono::milliseconds update_timeout(const Json& args) {
    if (args.is_object() && args.contains("timeout") && !args["timeout"].is_null()) {
        double ms = number_arg(args, "updater.check", "timeout");
        // The timeout must lie strictly between zero and one day in milliseconds. Fractions are
        // cut off, so 1500.9 becomes 1500 ms; without a timeout, or with null, 30000 ms is used.
        if (ms > 0 && ms < 86'400'000) return std::chrono::milliseconds(static_cast<long long>(ms));
        throw Failure("updater.check: timeout is out of range");
    }
    return std::chrono::milliseconds(30000);
}

// The updater's network and disk work runs on a worker thread; the reply
// goes back to the main thread by itself.
void run_update_job(const Call& c, std::function<Json(update::SelfUpdater&)> job) {
    // The updater is checked on the calling thread, so a missing one throws into
    // run_shell_operation's catch and is answered at once.
    std::shared_ptr<update::SelfUpdater> updater = c.shell.updater();
    if (!updater) throw Failure("updater." + c.operation + " is not available");
    // The updater pointer and the reply are captured by value because the thread outlives the Call
    // and its references; holding the shared_ptr keeps the updater alive while the job runs.
    // Nothing joins the detached thread, and a std::exception from the job becomes a failure
    // answer.
    std::thread([updater, job = std::move(job), reply = c.reply] {
        try {
            reply(Answer::success(job(*updater)));
        } catch (const std::exception& e) {
            reply(Answer::failure(e.what()));
        }
    }).detach();
}

std::uint64_t update_id(const Call& c) {
    double id = c.number("id");
    // Accepts only whole numbers from 1 up. Both 0 and 2.5 fail (2.5 casts to 2, which differs
    // from 2.5), while 7.0 gives 7. A malformed id gets the same message as an unknown one.
    if (id < 1 || id != static_cast<double>(static_cast<std::uint64_t>(id))) throw Failure(c.name() + ": no such update");
    return static_cast<std::uint64_t>(id);
}

const std::map<std::string, Deferred, std::less<>>& deferred_operations() {
    // Each entry answers through c.reply instead of a return value, by handing the reply to the
    // credential store or to run_update_job.
    static const std::map<std::string, Deferred, std::less<>> table = {
        {"credentials:read", [](const Call& c) { c.shell.credential_store().read(c.reply); }},
        {"credentials:write", [](const Call& c) { c.shell.credential_store().write(c.text("token"), c.reply); }},
        {"credentials:remove", [](const Call& c) { c.shell.credential_store().remove(c.reply); }},

        {"updater:check", [](const Call& c) {
             // Headers and timeout are checked here on the calling thread, so invalid input is
             // answered as a failure without a worker being started.
             update::Headers headers = update_headers(c.args);
             std::chrono::milliseconds timeout = update_timeout(c.args);
             run_update_job(c, [headers, timeout](update::SelfUpdater& u) -> Json {
                 std::optional<update::Offer> offer = u.check(headers, timeout);
                 // Without an offer the answer is null; otherwise it carries the id that download
                 // and install take later.
                 if (!offer) return nullptr;
                 return {{"id", offer->id}, {"version", offer->version}};
             });
         }},
        {"updater:download", [](const Call& c) {
             std::uint64_t id = update_id(c);
             run_update_job(c, [id](update::SelfUpdater& u) -> Json { u.download(id); return nullptr; });
         }},
        {"updater:install", [](const Call& c) {
             std::uint64_t id = update_id(c);
             run_update_job(c, [id](update::SelfUpdater& u) -> Json { u.install(id); return nullptr; });
         }},
        {"updater:download-and-install", [](const Call& c) {
             std::uint64_t id = update_id(c);
             run_update_job(c, [id](update::SelfUpdater& u) -> Json {
                 // Install runs only once download has returned. If download throws, install is
                 // skipped and that failure is the answer.
                 u.download(id);
                 u.install(id);
                 return nullptr;
             });
         }},
    };
    return table;
}

}  // namespace

// Entry point for each bridge call: grant check, then the extra opener check, then lookup in the
// immediate table and after it the deferred one. Immediate operations are answered here; deferred
// ones answer through the reply themselves, possibly after this returns.
void run_shell_operation(GtkShell& shell, GtkWebWindow& caller, const std::string& family,
                         const std::string& operation, const Json& args, const Reply& reply) {
    const GrantTable& grants = shell.config().grants;
    // The grant is looked up with the calling window's label, including when a "label" argument
    // makes the operation act on another window.
    if (!grants.allows(family, operation, caller.label())) {
        reply(Answer::failure(family + "." + operation + " not allowed"));
        return;
    }
    if (family == "opener") {
        // Links go through the link scope; a file to reveal is no link: it
        // must lie in the person's download folder (where the exports go).
        bool reveal = operation == "reveal-item-in-dir";
        const char* key = reveal ? "path" : "url";
        const Json* target = args.is_object() && args.contains(key) ? &args[key] : nullptr;
        std::optional<std::filesystem::path> downloads = reveal ? download_folder() : std::nullopt;
        // For reveal-item-in-dir, "path" must be a string that may_reveal accepts against the
        // download folder, and the reveal is refused when there is no download folder. Every other
        // opener operation is judged by its "url" through the grant table's link scope. A missing
        // or non-string argument is refused in both cases.
        bool allowed = target && target->is_string() &&
                       (reveal ? downloads && may_reveal(target->get<std::string>(), *downloads)
                               : grants.opener_allows(target->get<std::string>()));
        if (!allowed) {
            reply(Answer::failure("opener." + operation + " not allowed for this " + (reveal ? "path" : "link")));
            return;
        }
    }
    // Table keys use a colon, for example "window:set-size". An operation that is granted but in
    // neither table is answered as not available.
    std::string key = family + ":" + operation;
    Call call{shell, caller, family, operation, args, reply};
    try {
        // Immediate results are wrapped in a success answer here. Deferred operations send their
        // own answer, which may arrive after this function returns.
        if (auto it = immediate_operations().find(key); it != immediate_operations().end()) {
            reply(Answer::success(it->second(call)));
        } else if (auto d = deferred_operations().find(key); d != deferred_operations().end()) {
            d->second(call);
        } else {
            reply(Answer::failure(family + "." + operation + " is not available"));
        }
    } catch (const std::exception& e) {
        // Exceptions derived from std::exception, from the operation or from its argument reads,
        // become a failure answer with their message. For deferred operations this covers only the
        // part that runs before they hand off.
        reply(Answer::failure(e.what()));
    }
}

}  // namespace volcet
