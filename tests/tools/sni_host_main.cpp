// volcet-sni-host: the desktop's side of the tray protocol for tests written
// in other languages. One JSON request per line on standard input, one JSON
// answer per line on standard output:
//   {"op":"start-watcher"} {"op":"stop-watcher"}
//   {"op":"wait-registrations","count":1,"timeoutMs":10000} -> {"registrations":[...]}
//   {"op":"properties","service":S} -> {"properties":{...}}
//   {"op":"item","service":S,"method":"Activate"}
//   {"op":"layout","service":S,"path":P} -> {"items":[{"id":N,"properties":{...}}]}
//   {"op":"click","service":S,"path":P,"id":N}
//   {"op":"owner","name":S} -> {"owner":"..."}
// Every answer has "ok"; a failure has "error".
#include "sni_host.h"

#include <cstdio>
#include <iostream>

using volcet::testing::SniHost;
using Json = nlohmann::json;

namespace {

// Fields are read as ops need them. service is read for every op past wait-registrations, and path
// defaults to "/MenuBar" when absent. Anything unrecognised ends in the unknown-op error.
Json handle(SniHost& host, const Json& request) {
    std::string op = request.value("op", "");
    std::string error;
    // Uses the default five-second wait and answers false if the watcher name is not acquired in
    // that time.
    if (op == "start-watcher") return {{"ok", host.start_watcher()}};
    if (op == "stop-watcher") {
        host.stop_watcher();
        return {{"ok", true}};
    }
    if (op == "wait-registrations") {
        // count defaults to 1 and timeoutMs to 10000. The registrations so far are returned even
        // on a time-out, so a test can see a partial list.
        bool ok = host.wait_registrations(request.value("count", 1), request.value("timeoutMs", 10000));
        return {{"ok", ok}, {"registrations", host.registrations()}};
    }
    std::string service = request.value("service", "");
    if (op == "properties") {
        auto props = host.item_properties(service, &error);
        if (!props) return {{"ok", false}, {"error", error}};
        return {{"ok", true}, {"properties", *props}};
    }
    if (op == "item") {
        if (!host.item_method(service, request.value("method", ""), &error)) return {{"ok", false}, {"error", error}};
        return {{"ok", true}};
    }
    std::string path = request.value("path", "/MenuBar");
    if (op == "layout") {
        auto layout = host.menu_layout(service, path, &error);
        if (!layout) return {{"ok", false}, {"error", error}};
        Json items = Json::array();
        // Each entry also carries the number of its own children.
        for (const auto& e : *layout) items.push_back({{"id", e.id}, {"properties", e.properties}, {"children", e.children}});
        return {{"ok", true}, {"items", items}};
    }
    if (op == "click") {
        if (!host.menu_click(service, path, request.value("id", 0), &error)) return {{"ok", false}, {"error", error}};
        return {{"ok", true}};
    }
    // Always ok. The owner is an empty string when the name has none or the call fails.
    if (op == "owner") return {{"ok", true}, {"owner", host.name_owner(request.value("name", ""))}};
    return {{"ok", false}, {"error", "unknown op " + op}};
}

// Handed to the standard-input watch. Both pointers refer to objects in main's try block, which
// outlive the loop run.
struct State {
    SniHost* host;
    GMainLoop* loop;
};

// Reads one line per wake-up. EOF or an error quits the loop, after which the host's destructor
// releases the watcher name and closes its connection.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer p) {
    auto* state = static_cast<State*>(p);
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(state->loop);
        return G_SOURCE_REMOVE;
    }
    if (status != G_IO_STATUS_NORMAL || !line) return G_SOURCE_CONTINUE;
    Json request = Json::parse(line, nullptr, false);
    g_free(line);
    // handle may spin the main context through spin_until from inside this callback. Other
    // sources, such as incoming watcher calls and reply callbacks, keep being dispatched while a
    // request waits.
    Json answer = request.is_discarded() ? Json{{"ok", false}, {"error", "not JSON"}} : handle(*state->host, request);
    std::cout << answer.dump() << std::endl;
    return G_SOURCE_CONTINUE;
}

}  // namespace

// A missing or unreachable session bus throws from the SniHost constructor, and the message is
// printed with exit status 1 before any "ready" line.
int main() {
    try {
        SniHost host;
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        State state{&host, loop};
        GIOChannel* input = g_io_channel_unix_new(0);
        g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &state);
        // "ready" comes only after the bus connection exists and the input watch is set, so a test
        // can send requests as soon as it reads it.
        std::cout << Json{{"ok", true}, {"ready", true}}.dump() << std::endl;
        g_main_loop_run(loop);
        g_io_channel_unref(input);
        g_main_loop_unref(loop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "volcet-sni-host: %s\n", e.what());
        return 1;
    }
    return 0;
}
