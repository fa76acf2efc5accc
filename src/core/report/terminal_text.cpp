/*
 * Copies text byte by byte, replacing each sequence a terminal could act on with the three bytes
 * of U+FFFD, and passes every other byte through unchanged, invalid UTF-8 included.
 */
#include "core/report/terminal_text.h"

namespace zarnivel {

std::string printable(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Past the end these read as 0, so a sequence cut off by the end of the text never matches and
    // is copied as is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      // For example, "a\nb" becomes "a", EF BF BD, "b", which is five bytes, so the output can
      // outgrow the reserve.
      out += kReplacement;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += kReplacement;
      ++i;
    } else if (byte == 0xE2 && ((next == 0x80 && third >= 0xAA && third <= 0xAE) ||
                                (next == 0x81 && third >= 0xA6 && third <= 0xA9))) {
      out += kReplacement;
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace zarnivel
