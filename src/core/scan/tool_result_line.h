#pragma once

#include <string_view>

namespace zarnivel {

// Whether a user line is certain to carry no prompt because its message's
// content is an array whose blocks, up to a "tool_result" block, are objects:
// decided from the first bytes of the line, without parsing it whole. Reads
// keys in document order and takes the first occurrence of each, as the line
// parser does. False whenever it cannot be sure (escaped keys, content of
// another shape, anything unexpected); such lines are parsed in full. Pure and
// thread-safe; reads only the bytes of `line`.
bool isToolResultLine(std::string_view line);

}  // namespace zarnivel
