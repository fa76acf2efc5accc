/*
 * Checks whether a text is one complete JSON value. The text's UTF-8 is first validated whole by
 * simdjson, then a Checker walks it once from start to end. Checker::run switches between two
 * states, "at a value" and "after a value". It keeps no call stack for nesting: each open
 * container sets one bit in isObject_, and depth_ counts how many are open. key, string, number
 * and literal each consume one token and leave the cursor just past it, or return false.
 */
#include "core/scan/json_check.h"

#include <simdjson.h>

#include <bitset>
#include <charconv>
#include <cstdint>

namespace zarnivel {

namespace {

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Used once per text: at_ only moves forward, and isObject_[d] records whether the container open
// at depth d is an object (set) or an array (clear).
class Checker {
 public:
  explicit Checker(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

  bool run() {
    skipSpace();
    for (;;) {
      // At a value.
      if (at_ == end_) return false;
      const unsigned char c = *at_;
      if (c == '{' || c == '[') {
        // The 1024th open container is accepted and opening one more fails, which matches the
        // depth limit stated in the header.
        if (depth_ == kMaxJsonDepth) return false;
        isObject_[depth_++] = c == '{';
        ++at_;
        skipSpace();
        // An empty container is closed at once. Control then falls through to the "after a value"
        // loop, because the container is itself a finished value.
        if (at_ != end_ && *at_ == (c == '{' ? '}' : ']')) {
          ++at_;
          --depth_;
        } else if (c == '{') {
          if (!key()) return false;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        if (!string()) return false;
      } else if (c == '-' || isDigit(c)) {
        if (!number()) return false;
      } else if (!literal()) {
        return false;
      }
      // After a value.
      for (;;) {
        skipSpace();
        // At depth 0 the top-level value is complete and only white space may follow, so "{} {}"
        // and "{}x" fail here.
        if (depth_ == 0) return at_ == end_;
        if (at_ == end_) return false;
        const bool inObject = isObject_[depth_ - 1];
        // A comma inside an object must be followed by a key. In "[1,]" the comma breaks to the
        // value state, and there ']' fails literal().
        if (*at_ == ',') {
          ++at_;
          skipSpace();
          if (inObject && !key()) return false;
          break;  // to the next value
        }
        // Closing a container completes a value of the parent, so the loop repeats to look for the
        // parent's comma or closing bracket.
        if (*at_ != (inObject ? '}' : ']')) return false;
        ++at_;
        --depth_;
      }
    }
  }

 private:
  void skipSpace() {
    while (at_ != end_ && isSpace(*at_))
      ++at_;
  }

  // A key, white space and the colon; leaves the position at the value.
  bool key() {
    if (at_ == end_ || *at_ != '"' || !string()) return false;
    skipSpace();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    skipSpace();
    return true;
  }

  bool hex4(uint32_t& value) {
    if (end_ - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(at_[i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    at_ += 4;
    return true;
  }

  // From the opening quote to after the closing one. UTF-8 is checked for the
  // whole text beforehand.
  bool string() {
    ++at_;
    for (;;) {
      if (at_ == end_) return false;
      const unsigned char c = *at_++;
      if (c == '"') return true;
      // Bytes below 0x20, such as a raw tab, must be escaped inside a string.
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ == end_) return false;
      const unsigned char escaped = *at_++;
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
            at_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
          break;
        }
        default:
          return false;
      }
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? within the range of a
  // double; an integer literal within 64 bits (signed, or unsigned when positive).
  bool number() {
    const unsigned char* start = at_;
    if (*at_ == '-') ++at_;
    if (at_ == end_ || !isDigit(*at_)) return false;
    // A leading 0 ends the integer part, so in "01" the '1' is left over and rejected as a missing
    // comma.
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && isDigit(*at_))
        ++at_;
    }
    bool integral = true;
    if (at_ != end_ && *at_ == '.') {
      integral = false;
      ++at_;
      if (at_ == end_ || !isDigit(*at_)) return false;
      while (at_ != end_ && isDigit(*at_))
        ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      integral = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !isDigit(*at_)) return false;
      while (at_ != end_ && isDigit(*at_))
        ++at_;
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(at_);
    if (integral) {
      // Eighteen characters, sign included, are at most 18 digits, while int64 reaches 19. So the
      // literal always fits and no conversion is needed.
      if (last - first <= 18) return true;
      int64_t signedValue = 0;
      if (std::from_chars(first, last, signedValue).ec == std::errc()) return true;
      uint64_t unsignedValue = 0;
      // A value above the signed range is allowed only when positive. 18446744073709551615 fits
      // uint64 and passes; 18446744073709551616 fails both conversions.
      return *first != '-' && std::from_chars(first, last, unsignedValue).ec == std::errc();
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc()) return end == last;
    // Only an out-of-range result is examined further: an underflow such as 1e-400 is accepted,
    // while an overflow such as 1e309 is not.
    if (error != std::errc::result_out_of_range) return false;
    return !tooLarge(first, last);
  }

  // Whether a number the double type cannot hold is too large rather than too
  // close to zero: the sign of its decimal order of magnitude.
  static bool tooLarge(const char* first, const char* last) {
    // The magnitude is the count of integer digits, or minus the count of zeros right after "0.",
    // plus the exponent. For "1e309" that is 1+309=310>0, too large; for "1e-400" it is 1-400<0.
    const char* i = first;
    if (*i == '-') ++i;
    int64_t magnitude = 0;
    if (*i != '0') {
      while (i != last && isDigit(static_cast<unsigned char>(*i)))
        ++magnitude, ++i;
    } else {
      ++i;
      if (i != last && *i == '.') {
        ++i;
        while (i != last && *i == '0')
          --magnitude, ++i;
      }
    }
    while (i != last && *i != 'e' && *i != 'E')
      ++i;
    if (i != last) {
      ++i;
      const bool negative = *i == '-';
      if (*i == '+' || *i == '-') ++i;
      int64_t exponent = 0;
      for (; i != last; ++i)
        exponent = std::min<int64_t>(exponent * 10 + (*i - '0'), 1'000'000'000);
      magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
  }

  bool literal() {
    // Only a prefix is matched, so "falsey" consumes "false" and the trailing 'y' fails in the
    // after-value loop.
    for (std::string_view word : {"true", "false", "null"}) {
      if (static_cast<size_t>(end_ - at_) >= word.size() &&
          std::string_view(reinterpret_cast<const char*>(at_), word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    return false;
  }

  const unsigned char* at_;
  const unsigned char* end_;
  size_t depth_ = 0;
  std::bitset<kMaxJsonDepth> isObject_;
};

}  // namespace

bool isValidJson(std::string_view text) {
  // Outside strings any byte above 0x7F is a grammar error anyway, so checking
  // the encoding of the whole text at once checks every string.
  if (!simdjson::validate_utf8(text.data(), text.size())) return false;
  return Checker(text).run();
}

}  // namespace zarnivel
