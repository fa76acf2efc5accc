#pragma once

#include <cstddef>
#include <string>

namespace zarnivel {

// What one heap allocation of `request` bytes takes from glibc's malloc on a
// 64-bit system: the request plus an 8-byte header, rounded up to 16 bytes, at
// least 32. Memory accounting for benchmarks; nothing depends on it being exact.
constexpr size_t heapBlockBytes(size_t request) {
  if (request == 0) return 0;
  const size_t chunk = (request + 8 + 15) & ~size_t{15};
  return chunk < 32 ? 32 : chunk;
}

// The heap bytes of a string's characters; none while they fit in the string.
inline size_t heapBytes(const std::string& s) {
  return s.capacity() > 15 ? heapBlockBytes(s.capacity() + 1) : 0;
}

}  // namespace zarnivel
