#include "core/platform/unicode.h"

// Placeholder until the ICU-backed text operations land.
namespace zarnivel::unicode {
std::string_view trim(std::string_view text) {
  return text;
}
std::string graphemePrefix(std::string_view text, size_t count) {
  return std::string(text.substr(0, count));
}
std::string toLower(std::string_view text) {
  return std::string(text);
}
std::string toNfc(std::string_view text) {
  return std::string(text);
}
}  // namespace zarnivel::unicode
