#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnivel {

// What stands in for the key of a billed line that carries no message id: the
// same on every run and through every path to the same file, because it comes
// from the line's bytes alone. Lines with the same bytes in one file are told
// apart by their occurrence number, so they stay separate requests.
struct LineDigest {
  uint64_t hash = 0;    // a 64-bit FNV-1a hash of the bytes
  uint64_t length = 0;  // the number of bytes
  friend bool operator==(const LineDigest&, const LineDigest&) = default;
};

LineDigest digestLine(std::string_view line);

// Replaces `key` with "line:<hash in hex>:<length>:<occurrence>". Every key of
// a line with a message id holds a "|"; this form never does, so the two never
// meet.
void lineKey(const LineDigest& digest, uint64_t occurrence, std::string& key);

}  // namespace zarnivel
