// The built-in configuration: identity, window definitions, content security
// policy, updater settings and grants, fixed at build time.
#pragma once

#include "shell/grants.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace volcet {

struct WindowDefinition {
    std::string label;
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center = false;
    bool resizable = true;
    bool focus = true;
    bool visible = true;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool accept_first_mouse = false;
    std::optional<std::string> background_throttling;  // "disabled", "suspend", "throttle"
};

struct Configuration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string dev_url;
    std::string api_base;  // empty: no service configured, the pages run on demo data
    std::string csp;
    std::vector<WindowDefinition> windows;
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;
    GrantTable grants;
    std::vector<std::uint8_t> icon_rgba;  // 32 x 32, 8-bit RGBA
    int icon_size = 32;
};

// Parses and checks the configuration texts; throws std::runtime_error on a
// value that cannot stand (a version that is not three numeric parts, a
// development address that is not a URL, a window without a label).
Configuration parse_configuration(std::string_view config_json, std::string_view grants_json);

// The configuration compiled into this executable.
Configuration builtin_configuration();

}  // namespace volcet
