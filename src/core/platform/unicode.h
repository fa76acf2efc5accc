#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode text operations on UTF-8 strings. Invalid UTF-8 never crashes; it is
// treated as U+FFFD where a code point is needed.

namespace zarnivel::unicode {

// Removes white space and line-break characters (Unicode White_Space) from both ends.
std::string_view trim(std::string_view text);

// The first `count` user-perceived characters (extended grapheme clusters).
// A text of at most `count` code points is returned whole without segmentation.
std::string graphemePrefix(std::string_view text, size_t count);

// Unicode default lower-casing (full case mapping, root locale). ASCII text
// takes a byte-wise path with the same result.
std::string toLower(std::string_view text);

// Canonical composition (NFC).
std::string toNfc(std::string_view text);

}  // namespace zarnivel::unicode
