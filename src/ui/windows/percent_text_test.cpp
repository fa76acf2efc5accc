/*
 * Checks parsePercent against a table of typed texts, each paired with the double it must yield or
 * with absent for a text it must refuse, and reports every text whose result differs.
 */
#include "ui/windows/percent_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace zarnivel::ui {
namespace {

TEST(ParsePercent, TakesOnlyAWholePlainNumberWithAPointOrAComma) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"42", 42},
      {"42.5", 42.5},
      {"42,5", 42.5},
      {"-3", -3},
      {"+7", 7},
      {".5", 0.5},
      {"5.", 5},
      {"1e2", 100},
      {"2.5E-1", 0.25},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"42 %", std::nullopt},
      {"42%", std::nullopt},
      {"1,234.5", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"nan", std::nullopt},
      {"NAN(1)", std::nullopt},
      {"0x1p3", std::nullopt},
      {"0x10", std::nullopt},
      {"1e999", std::nullopt},
      {"４２", std::nullopt},  // full-width digits
  };
  // Each failure names the case's text in quotes, so a stray leading or trailing space in a
  // failing case stays visible in the message.
  for (const auto& c : cases)
    EXPECT_EQ(parsePercent(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zarnivel::ui
