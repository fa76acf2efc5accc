#pragma once

#include <string>
#include <string_view>

namespace zarnivel {

// `text` with every byte sequence a terminal could act on replaced by U+FFFD:
// C0 controls (line feeds included), DEL, C1 controls (U+0080-U+009F) and the
// bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069). Texts from the logs pass through it before they reach
// standard output or standard error.
std::string printable(std::string_view text);

}  // namespace zarnivel
