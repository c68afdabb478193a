// Text from outside: percent-decoding and repair of invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace volcet {

// Invalid UTF-8 replaced by U+FFFD, one for each maximal invalid part.
std::string utf8_lossy(std::string_view bytes);

// Percent-decodes (optionally "+" as a space, as in a query) and repairs the
// resulting UTF-8. A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace volcet
