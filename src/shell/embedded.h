// Texts compiled into the executable at build time.
#pragma once

#include <string_view>

namespace volcet::embedded {
extern const std::string_view config_json;
extern const std::string_view grants_json;
extern const std::string_view bridge_js;
}  // namespace volcet::embedded
