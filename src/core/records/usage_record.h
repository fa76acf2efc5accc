#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "core/platform/instant.h"
#include "core/records/shared_text.h"

namespace zarnivel {

// a + b, stopped at the limits of int64_t instead of overflowing. Every sum of
// token counts goes through it: a log may carry any count.
constexpr int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// Token counts of one request or of a sum of requests. Sums saturate at the
// limits of int64_t.
struct Tokens {
  int64_t input = 0;      // billed at the plain input price
  int64_t output = 0;     // output tokens
  int64_t write5m = 0;    // cache writes, 5-minute lifetime
  int64_t write1h = 0;    // cache writes, 1-hour lifetime
  int64_t cacheRead = 0;  // cache reads

  Tokens& operator+=(const Tokens& other) {
    input = saturatingAdd(input, other.input);
    output = saturatingAdd(output, other.output);
    write5m = saturatingAdd(write5m, other.write5m);
    write1h = saturatingAdd(write1h, other.write1h);
    cacheRead = saturatingAdd(cacheRead, other.cacheRead);
    return *this;
  }
  friend Tokens operator+(Tokens a, const Tokens& b) { return a += b; }
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// One billed assistant message, counted once. Its texts are shared: records
// made by one scanner hold one copy of each distinct model, project, session
// and prompt text, and share each key with the scanner's memory of keys seen.
// Equality compares content, never identity.
struct UsageRecord {
  SharedText key;      // message id, "|", request id; or from the line (lineKey)
  Instant date = 0;    // when the message was logged
  SharedText model;    // model identifier as logged
  Tokens tokens;       // the message's token counts
  double cost = 0;     // dollars at list prices; 0 for a model without a price
  SharedText project;  // working folder as logged, or "(unknown)"
  SharedText session;  // session id, or the log file's name without extension
  SharedText prompt;   // the prompt that led to the message, or empty

  friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};

}  // namespace zarnivel

template <>
struct std::hash<zarnivel::Tokens> {
  size_t operator()(const zarnivel::Tokens& t) const noexcept;
};

template <>
struct std::hash<zarnivel::UsageRecord> {
  size_t operator()(const zarnivel::UsageRecord& r) const noexcept;
};
