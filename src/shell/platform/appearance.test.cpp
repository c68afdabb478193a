#include "shell/platform/appearance.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <limits>

namespace volcet {
namespace {

TEST(PrefersDark, FollowsTheTwoStatedPreferencesOnly) {
    const struct {
        std::optional<std::uint32_t> reading;
        std::optional<bool> dark;
    } cases[] = {
        {1u, true},
        {2u, false},
        {0u, std::nullopt},  // no preference: GTK's own settings stand
        {3u, std::nullopt},  // not a value the portal defines
        {std::numeric_limits<std::uint32_t>::max(), std::nullopt},
        {std::nullopt, std::nullopt},  // no portal, or no such key
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefers_dark(c.reading), c.dark) << (c.reading ? std::to_string(*c.reading) : "none");
    }
}

TEST(ColorSchemeOf, UnwrapsReadOneAndReadAnswersAndRefusesOtherTypes) {
    const struct {
        const char* text;  // GVariant text form; null for no value at all
        std::optional<std::uint32_t> scheme;
    } cases[] = {
        {"uint32 1", 1u},                  // a SettingChanged value, unwrapped by the signature
        {"<uint32 2>", 2u},                // ReadOne's v
        {"<<uint32 1>>", 1u},              // Read's v holding a v
        {"<<<uint32 0>>>", 0u},
        {"<int32 1>", std::nullopt},       // the key is a uint32
        {"<'prefer-dark'>", std::nullopt},
        {"<true>", std::nullopt},
        {"(uint32 1,)", std::nullopt},     // a whole reply is not a value
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        GVariant* value = c.text ? g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr) : nullptr;
        if (c.text) {
            ASSERT_NE(value, nullptr) << c.text;
        }
        EXPECT_EQ(color_scheme_of(value), c.scheme) << (c.text ? c.text : "null");
        if (value) g_variant_unref(value);
    }
}

}  // namespace
}  // namespace volcet
