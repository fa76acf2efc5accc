#pragma once

#include <optional>
#include <string_view>

namespace zarnivel::ui {

// A percentage typed into the Settings window, as calibration takes it. Every
// "," counts as "."; then the whole text must be one number in C notation: an
// optional sign, digits with an optional "." and fraction (at least one digit
// in all), and an optional exponent ("e" or "E", optional sign, digits).
// Anything else is absent: an empty text, spaces anywhere, "%" or other
// characters, grouping ("1,234.5" becomes "1.234.5"), the spelled-out infinity
// and not-a-number forms, hexadecimal, and a number too large or too small for
// a double. Pure; any thread.
std::optional<double> parsePercent(std::string_view text);

}  // namespace zarnivel::ui
