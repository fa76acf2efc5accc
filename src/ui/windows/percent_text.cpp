#include "ui/windows/percent_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace zarnivel::ui {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The number of digits at text[i...].
size_t digitsAt(const std::string& text, size_t i) {
  size_t n = 0;
  while (i + n < text.size() && isDigit(text[i + n]))
    ++n;
  return n;
}

}  // namespace

std::optional<double> parsePercent(std::string_view typed) {
  std::string text(typed);
  for (char& c : text) {
    if (c == ',') c = '.';
  }

  // Checked by hand so that only the plain decimal form passes; from_chars
  // alone would also take "inf", "nan" and ignore what follows a number.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t whole = digitsAt(text, i);
  i += whole;
  size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digitsAt(text, i);
    i += fraction;
  }
  if (whole + fraction == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exponent = digitsAt(text, i);
    if (exponent == 0) return std::nullopt;
    i += exponent;
  }
  if (i != text.size()) return std::nullopt;

  // from_chars takes no "+"; it reads "." as the separator whatever the locale.
  const size_t begin = text[0] == '+' ? 1 : 0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data() + begin, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace zarnivel::ui
