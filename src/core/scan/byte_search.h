#pragma once

#include <string_view>

namespace zarnivel {

// Whether `needle` (2 to 64 bytes) occurs anywhere in `haystack`: a plain byte
// search, vectorised where the processor allows. Reads no byte outside
// `haystack`. Thread-safe.
bool containsBytes(std::string_view haystack, std::string_view needle);

}  // namespace zarnivel
