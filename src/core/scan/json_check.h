#pragma once

#include <cstddef>
#include <string_view>

namespace zarnivel {

// Containers nested deeper than this make a text invalid.
inline constexpr size_t kMaxJsonDepth = 1024;

// Whether `text` is one whole JSON value (RFC 8259), white space around it
// allowed, as the line parser's full check decides it: UTF-8 checked, no
// unpaired surrogate escapes, numbers within the range of a double, integer
// literals within 64 bits, containers nested at most kMaxJsonDepth deep.
//
// One pass over the text that allocates nothing and keeps only a bit per open
// container: memory does not grow with the text. Slower per byte than the
// indexing check, so meant for texts too large to index. Pure and thread-safe.
bool isValidJson(std::string_view text);

}  // namespace zarnivel
