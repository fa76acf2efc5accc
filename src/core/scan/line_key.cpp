/*
 * Turns a line's bytes into a hash and length, then formats them with an occurrence count into a
 * text key.
 */
#include "core/scan/line_key.h"

#include <cstdio>

namespace zarnivel {

LineDigest digestLine(std::string_view line) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : line) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return {hash, line.size()};
}

void lineKey(const LineDigest& digest, uint64_t occurrence, std::string& key) {
  char text[80];
  // The longest output is 5+16+1+20+1+20=63 characters, so the 80-byte buffer is never truncated
  // and length is the exact size.
  const int length = std::snprintf(text, sizeof text, "line:%016llx:%llu:%llu",
                                   static_cast<unsigned long long>(digest.hash),
                                   static_cast<unsigned long long>(digest.length),
                                   static_cast<unsigned long long>(occurrence));
  key.assign(text, static_cast<size_t>(length));
}

}  // namespace zarnivel
