#include "core/scan/tool_result_line.h"

#include <cstring>

// A cursor over the raw bytes that knows just enough JSON to step over values.
// Most bytes of a log are tool results; this reaches the first block's "type"
// after a few hundred bytes, where a full parse would index the whole line.

namespace zarnivel {

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
      ++p_;
  }
  // Consumes `c` after white space.
  bool take(char c) {
    skipSpace();
    if (p_ >= end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool peek(char c) {
    skipSpace();
    return p_ < end_ && *p_ == c;
  }

  // A string without escapes, after its opening quote; false if it has any.
  bool plainString(std::string_view& out) {
    const char* start = p_;
    const auto* quote =
        static_cast<const char*>(std::memchr(p_, '"', static_cast<size_t>(end_ - p_)));
    if (quote == nullptr) return false;
    if (std::memchr(start, '\\', static_cast<size_t>(quote - start)) != nullptr) return false;
    out = std::string_view(start, static_cast<size_t>(quote - start));
    p_ = quote + 1;
    return true;
  }

  // Steps over a string after its opening quote.
  bool skipString() {
    for (;;) {
      const auto* quote =
          static_cast<const char*>(std::memchr(p_, '"', static_cast<size_t>(end_ - p_)));
      if (quote == nullptr) return false;
      size_t backslashes = 0;
      for (const char* b = quote; b > p_ && b[-1] == '\\'; --b)
        ++backslashes;
      p_ = quote + 1;
      if (backslashes % 2 == 0) return true;
    }
  }

  // Steps over one value of any kind.
  bool skipValue() {
    skipSpace();
    if (p_ >= end_) return false;
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return skipString();
    }
    if (c == '{' || c == '[') {
      int depth = 0;
      while (p_ < end_) {
        const char d = *p_++;
        if (d == '"') {
          if (!skipString()) return false;
        } else if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ' && *p_ != '\t' &&
           *p_ != '\n' && *p_ != '\r') {
      ++p_;
    }
    return true;
  }

  // Reads `"key":`; false on an escaped key or anything unexpected.
  bool key(std::string_view& out) { return take('"') && plainString(out) && take(':'); }

  // After a member: true with `more` set when a comma follows, true with
  // `more` clear at the closing `close`.
  bool next(char close, bool& more) {
    skipSpace();
    if (p_ >= end_) return false;
    more = *p_ == ',';
    if (!more && *p_ != close) return false;
    ++p_;
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

enum class Verdict { kToolResult, kNotFound, kUnsure };

// One content block: an object whose first "type" may be "tool_result".
Verdict block(Cursor& c) {
  if (!c.take('{')) return Verdict::kToolResult;  // a non-object element: no prompt either way
  if (c.take('}')) return Verdict::kNotFound;
  bool sawType = false;
  for (bool more = true; more;) {
    std::string_view k;
    if (!c.key(k)) return Verdict::kUnsure;
    if (k == "type" && !sawType) {
      sawType = true;
      std::string_view type;
      if (c.take('"')) {
        if (!c.plainString(type)) return Verdict::kUnsure;
        if (type == "tool_result") return Verdict::kToolResult;
      } else if (!c.skipValue()) {
        return Verdict::kUnsure;
      }
    } else if (!c.skipValue()) {
      return Verdict::kUnsure;
    }
    if (!c.next('}', more)) return Verdict::kUnsure;
  }
  return Verdict::kNotFound;
}

Verdict content(Cursor& c) {
  if (!c.take('[')) return Verdict::kUnsure;  // a string: likely a prompt
  if (c.take(']')) return Verdict::kUnsure;
  for (bool more = true; more;) {
    const Verdict v = block(c);
    if (v != Verdict::kNotFound) return v;
    if (!c.next(']', more)) return Verdict::kUnsure;
  }
  return Verdict::kNotFound;
}

Verdict message(Cursor& c) {
  if (!c.take('{')) return Verdict::kUnsure;
  if (c.peek('}')) return Verdict::kUnsure;
  for (bool more = true; more;) {
    std::string_view k;
    if (!c.key(k)) return Verdict::kUnsure;
    if (k == "content") return content(c);
    if (!c.skipValue() || !c.next('}', more)) return Verdict::kUnsure;
  }
  return Verdict::kUnsure;
}

}  // namespace

bool isToolResultLine(std::string_view line) {
  Cursor c(line);
  if (!c.take('{') || c.peek('}')) return false;
  for (bool more = true; more;) {
    std::string_view k;
    if (!c.key(k)) return false;
    if (k == "message") return message(c) == Verdict::kToolResult;
    if (!c.skipValue() || !c.next('}', more)) return false;
  }
  return false;
}

}  // namespace zarnivel
