#include "core/scan/timestamp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarnivel {
namespace {

constexpr Instant kJan31 = 1738367999.0;  // 2025-01-31T23:59:59Z

TEST(Timestamp, AcceptsTheTwoInternetForms) {
  struct Case {
    const char* text;
    std::optional<Instant> expected;
  };
  const Case cases[] = {
      {"2025-01-31T23:59:59.123Z", kJan31 + 0.123},
      {"2025-01-31T23:59:59Z", kJan31},
      {"2025-01-31T23:59:59.5+01:00", kJan31 - 3600 + 0.5},
      {"2025-01-31T23:59:59-05:30", kJan31 + 5 * 3600 + 1800},
      {"2025-01-31T23:59:59.000000000001Z", kJan31},  // digits beyond nanoseconds ignored
      {"1970-01-01T00:00:00Z", 0.0},
      {"1969-12-31T23:59:59.25Z", -0.75},
      {"2024-02-29T12:00:00Z", 1709208000.0},  // leap day
      {"2000-02-29T00:00:00Z", 951782400.0},   // divisible by 400
      {"9999-12-31T23:59:59+23:59", 253402300799.0 - 23 * 3600 - 59 * 60},
  };
  for (const Case& c : cases) {
    const std::optional<Instant> t = parseTimestamp(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_NEAR(*t, *c.expected, 1e-6) << c.text;
  }
}

TEST(Timestamp, EachFormAcceptsOnlyItself) {
  EXPECT_TRUE(parseTimestampWithFraction("2025-01-31T23:59:59.1Z"));
  EXPECT_FALSE(parseTimestampWithFraction("2025-01-31T23:59:59Z"));
  EXPECT_TRUE(parseTimestampWithoutFraction("2025-01-31T23:59:59Z"));
  EXPECT_FALSE(parseTimestampWithoutFraction("2025-01-31T23:59:59.1Z"));
}

TEST(Timestamp, RejectsAnythingElse) {
  const char* cases[] = {
      "",
      "2025-01-31",                     // date alone
      "2025-01-31T23:59Z",              // no seconds
      "2025-01-31T23:59:59",            // no zone
      "2025-01-31 23:59:59Z",           // space for T
      "2025-01-31t23:59:59Z",           // lower-case t
      "2025-01-31T23:59:59z",           // lower-case z
      "2025-01-31T23:59:59.Z",          // empty fraction
      "2025-01-31T23:59:59,5Z",         // comma fraction
      "2025-01-31T23:59:59Z ",          // trailing text
      "2025-01-31T23:59:59+0100",       // offset without colon
      "2025-01-31T23:59:59+01",         // offset without minutes
      "2025-01-31T23:59:59+24:00",      // offset hour
      "2025-01-31T23:59:59+01:60",      // offset minute
      "2025-13-01T00:00:00Z",           // month
      "2025-00-01T00:00:00Z",           // month
      "2025-02-29T00:00:00Z",           // not a leap year
      "1900-02-29T00:00:00Z",           // century, not a leap year
      "2025-04-31T00:00:00Z",           // day beyond the month
      "2025-01-00T00:00:00Z",           // day zero
      "2025-01-31T24:00:00Z",           // hour
      "2025-01-31T23:60:00Z",           // minute
      "2025-01-31T23:59:60Z",           // leap second
      "+2025-01-31T23:59:59Z",          // signed year
      "25-01-31T23:59:59Z",             // short year
      "2025-1-31T23:59:59Z",            // short month
      "2025-01-31T23:59:59.1\xC3\xA9",  // garbage after the fraction
      "garbage",
  };
  for (const char* text : cases)
    EXPECT_FALSE(parseTimestamp(text).has_value()) << text;
}

}  // namespace
}  // namespace zarnivel
