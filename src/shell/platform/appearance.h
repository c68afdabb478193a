// The desktop's light or dark preference. WebKitGTK's prefers-color-scheme
// follows GTK's settings, not the desktop's, so the preference the XDG
// desktop portal publishes (org.freedesktop.appearance color-scheme) is
// handed on to GTK's gtk-application-prefer-dark-theme.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

typedef struct _GVariant GVariant;

namespace volcet {

// What GTK is told for a color-scheme reading: dark for 1 (prefer dark),
// light for 2 (prefer light), and none (GTK's own settings stand) for 0 (no
// preference), for values the portal does not define and for no reading.
std::optional<bool> prefers_dark(std::optional<std::uint32_t> color_scheme);

// The color-scheme in a portal answer: a uint32 under any number of variant
// wrappings (Read wraps it once more than ReadOne); none for anything else.
std::optional<std::uint32_t> color_scheme_of(GVariant* value);

class Appearance {
public:
    virtual ~Appearance() = default;
};

// Reads the preference from the portal on the session bus without waiting
// for it and follows its SettingChanged signals for the life of the object.
// Without a portal or a reading, GTK's settings are left untouched; a
// preference withdrawn later gives GTK's own value back. Main thread only.
std::unique_ptr<Appearance> follow_desktop_appearance();

}  // namespace volcet
