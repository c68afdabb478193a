/*
 * Turns the two embedded JSON texts, the main configuration and the grant sets, into one
 * Configuration. Optional fields go through field or optional_number, so an absent or null value
 * keeps the default declared in config.h. Required keys are read with at(), so a missing key or a
 * wrong type throws the JSON library's exception rather than std::runtime_error. After parsing,
 * the version and development address are checked, the grant table is built and the icon is drawn.
 */
#include "shell/config.h"

#include "shell/embedded.h"
#include "shell/icon.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <stdexcept>

namespace volcet {
namespace {

using Json = nlohmann::json;

// Absent and null both give the fallback. A present value of another type still throws from get.
template <class T>
T field(const Json& j, const char* key, T fallback) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? fallback : it->get<T>();
}

// Keeps "not given" apart from a given zero, which a plain fallback could not do.
std::optional<double> optional_number(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<double>();
}

// Only the label is required and must be non-empty. Every other field starts from its
// WindowDefinition default, so a bare {"label":"x"} gives 800 by 600 and "index.html".
WindowDefinition parse_window(const Json& j) {
    WindowDefinition w;
    w.label = j.at("label").get<std::string>();
    if (w.label.empty()) throw std::runtime_error("a window definition has an empty label");
    w.url = field<std::string>(j, "url", w.url);
    w.title = field<std::string>(j, "title", w.title);
    w.width = field<double>(j, "width", w.width);
    w.height = field<double>(j, "height", w.height);
    w.min_width = optional_number(j, "minWidth");
    w.min_height = optional_number(j, "minHeight");
    w.center = field<bool>(j, "center", w.center);
    w.resizable = field<bool>(j, "resizable", w.resizable);
    w.focus = field<bool>(j, "focus", w.focus);
    w.visible = field<bool>(j, "visible", w.visible);
    w.transparent = field<bool>(j, "transparent", w.transparent);
    w.decorations = field<bool>(j, "decorations", w.decorations);
    w.shadow = field<bool>(j, "shadow", w.shadow);
    w.always_on_top = field<bool>(j, "alwaysOnTop", w.always_on_top);
    w.skip_taskbar = field<bool>(j, "skipTaskbar", w.skip_taskbar);
    w.accept_first_mouse = field<bool>(j, "acceptFirstMouse", w.accept_first_mouse);
    // The string is taken as given, not checked against the three known values.
    if (auto it = j.find("backgroundThrottling"); it != j.end() && !it->is_null())
        w.background_throttling = it->get<std::string>();
    return w;
}

// Each grant is "family:operation", split at the first colon. The operation "default" expands to
// the list defaults[family], and every operation is allowed for every window label in the set. For
// example, "fs:default" with defaults {"fs":["read","write"]} and windows ["panel"] makes two
// entries.
GrantTable parse_grants(const Json& j) {
    GrantTable table;
    const Json& defaults = j.at("defaults");
    for (const Json& set : j.at("sets")) {
        for (const Json& grant : set.at("grants")) {
            auto text = grant.get<std::string>();
            auto colon = text.find(':');
            if (colon == std::string::npos) throw std::runtime_error("grant without a family: " + text);
            std::string family = text.substr(0, colon), operation = text.substr(colon + 1);
            std::vector<std::string> operations;
            if (operation == "default")
                operations = defaults.at(family).get<std::vector<std::string>>();
            else
                operations.push_back(operation);
            for (const Json& label : set.at("windows"))
                for (const auto& op : operations) table.allow(family, op, label.get<std::string>());
        }
    }
    for (const Json& pattern : j.at("openerScope")) table.add_opener_pattern(pattern.get<std::string>());
    return table;
}

}  // namespace

Configuration parse_configuration(std::string_view config_json, std::string_view grants_json) {
    Json j = Json::parse(config_json);
    Configuration c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    // regex_match must cover the whole string, so "0.5" and "1.2.3-beta" are refused while "0.5.0"
    // passes.
    if (!std::regex_match(c.version, std::regex(R"(\d+\.\d+\.\d+)")))
        throw std::runtime_error("the version is not a three-part version: " + c.version);
    c.identifier = j.at("identifier").get<std::string>();
    c.package_name = j.at("packageName").get<std::string>();
    c.dev_url = j.at("devUrl").get<std::string>();
    // The address needs an http or https scheme and a host with no slash or space. An optional
    // path without spaces may follow, so "not a url" fails.
    if (!std::regex_match(c.dev_url, std::regex(R"(https?://[^/\s]+(/\S*)?)")))
        throw std::runtime_error("the development address is not a URL: " + c.dev_url);
    c.api_base = field<std::string>(j, "apiBase", "");
    c.csp = j.at("security").at("csp").get<std::string>();
    for (const Json& w : j.at("windows")) c.windows.push_back(parse_window(w));
    const Json& updater = j.at("updater");
    // Empty endpoint strings are skipped rather than kept as endpoints.
    for (const Json& e : updater.at("endpoints"))
        if (!e.get<std::string>().empty()) c.update_endpoints.push_back(e.get<std::string>());
    c.update_pubkey = updater.at("pubkey").get<std::string>();
    c.grants = parse_grants(Json::parse(grants_json));
    c.icon_rgba = draw_stopwatch_icon(c.icon_size);
    return c;
}

// Parses again and redraws the icon on every call. Nothing is cached.
Configuration builtin_configuration() {
    return parse_configuration(embedded::config_json, embedded::grants_json);
}

}  // namespace volcet
