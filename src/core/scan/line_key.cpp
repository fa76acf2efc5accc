#include "core/scan/line_key.h"

#include <charconv>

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
  char text[80] = "line:";
  char* end = text + 5;
  char* const last = text + sizeof text;
  auto hex = std::to_chars(end, last, digest.hash, 16);
  // Sixteen digits always, so every key of one line has one length.
  const auto digits = static_cast<size_t>(hex.ptr - end);
  if (digits < 16) {
    std::char_traits<char>::move(end + 16 - digits, end, digits);
    std::char_traits<char>::assign(end, 16 - digits, '0');
  }
  end += 16;
  *end++ = ':';
  end = std::to_chars(end, last, digest.length).ptr;
  *end++ = ':';
  end = std::to_chars(end, last, occurrence).ptr;
  key.assign(text, end);
}

}  // namespace zarnivel
