#include "core/platform/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

// ICU-backed text operations. UTF-8 is decoded with ICU's macros, which map
// ill-formed sequences to a negative code point (treated as U+FFFD: never white
// space) and always advance, so no input can loop or read out of bounds.

namespace zarnivel::unicode {

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isWhiteSpace(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

// One character-boundary iterator per thread: creating one costs far more
// than using it.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

}  // namespace

std::string_view trim(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!isWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (!isWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string graphemePrefix(std::string_view text, size_t count) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  // Fast path: a text of at most `count` code points cannot have more clusters.
  size_t codePoints = 0;
  for (int64_t i = 0; i < length && codePoints <= count; ++i) {
    if ((s[i] & 0xC0) != 0x80) ++codePoints;
  }
  if (codePoints <= count) return std::string(text);
  if (count == 0) return {};
  // Fast path: ASCII is a cluster per character but CR LF, as far as the
  // character after the cut (a non-ASCII one may extend the one before it).
  {
    int64_t at = 0;
    size_t clusters = 0;
    while (clusters < count && at < length && s[at] < 0x80) {
      at += s[at] == '\r' && at + 1 < length && s[at + 1] == '\n' ? 2 : 1;
      ++clusters;
    }
    if (clusters == count && (at == length || s[at] < 0x80))
      return std::string(text.substr(0, static_cast<size_t>(at)));
  }

  icu::BreakIterator* it = characterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), length, &status);
  if (it == nullptr || U_FAILURE(status)) {
    utext_close(ut);
    return std::string(text);
  }
  it->setText(ut, status);
  int32_t boundary = 0;
  for (size_t i = 0; i < count && boundary != icu::BreakIterator::DONE; ++i) {
    boundary = it->next();
  }
  utext_close(ut);
  if (U_FAILURE(status) || boundary == icu::BreakIterator::DONE) return std::string(text);
  // Boundaries are native (byte) indexes of the UTF-8 text.
  return std::string(text.substr(0, static_cast<size_t>(boundary)));
}

std::string toLower(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(
      text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX))));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string toNfc(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(
      text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX))));
  icu::UnicodeString normalized = nfc->normalize(u, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace zarnivel::unicode
