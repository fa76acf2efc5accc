/*
 * Writes the amount with std::to_chars, which ignores the locale, into a buffer that holds any
 * double in fixed notation after the $.
 */
#include "core/records/money.h"

#include <charconv>

namespace zarnivel {

std::string money(double dollars) {
  char buffer[400];
  buffer[0] = '$';
  int precision = dollars < 10 ? 2 : 0;
  auto [end, error] = std::to_chars(buffer + 1, buffer + sizeof buffer, dollars,
                                    std::chars_format::fixed, precision);
  if (error != std::errc()) return "$";
  return std::string(buffer, end);
}

}  // namespace zarnivel
