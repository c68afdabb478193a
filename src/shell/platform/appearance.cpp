/*
 * Turns a portal color-scheme reading into GTK's dark flag. It digs the uint32 out of a reply
 * value by unwrapping variants recursively, releasing each inner reference.
 */
#include "shell/platform/appearance.h"

#include <glib.h>

namespace volcet {

std::optional<bool> prefers_dark(std::optional<std::uint32_t> color_scheme) {
    if (color_scheme == 1u) return true;
    if (color_scheme == 2u) return false;
    return std::nullopt;
}

std::optional<std::uint32_t> color_scheme_of(GVariant* value) {
    if (!value) return std::nullopt;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) return std::nullopt;
    // g_variant_get_variant returns a new reference, dropped after the recursion.
    GVariant* inner = g_variant_get_variant(value);
    std::optional<std::uint32_t> out = color_scheme_of(inner);
    g_variant_unref(inner);
    return out;
}

}  // namespace volcet
