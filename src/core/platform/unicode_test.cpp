/*
 * Checks the UTF-8 operations against table-driven cases: which code points trim treats as white
 * space, and where graphemePrefix cuts multi-code-point clusters and CR LF. It also checks that
 * ill-formed bytes cannot crash segmentation, and covers full-mapping lower-casing and NFC
 * composition.
 */
#include "core/platform/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace zarnivel::unicode {
namespace {

TEST(UnicodeTrim, RemovesUnicodeWhiteSpaceAndLineBreaksFromBothEnds) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Zero-width space lacks the White_Space property, so it stays. An ill-formed byte decodes to a
  // negative code point, which trim treats as not white, so the leading \xFF and the truncated
  // \xC3 at the end stop it from both sides.
  const Case cases[] = {
      {"ascii blanks and breaks", " \t\r\n hello world \n\r\t", "hello world"},
      {"no-break and ideographic space", "\u00A0\u3000x\u2003", "x"},
      {"line and paragraph separators, NEL", "\u2028\u0085a b\u2029", "a b"},
      {"inner white space kept", "a \n b", "a \n b"},
      {"only white space", " \u00A0\n", ""},
      {"empty", "", ""},
      {"zero-width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"ill-formed bytes stop the trim", " \xFF x \xC3 ", "\xFF x \xC3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(trim(c.in)), c.out) << c.name;
}

TEST(UnicodeGraphemePrefix, CountsUserPerceivedCharacters) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one cluster
  const std::string flag = "\U0001F1E9\U0001F1EA";                          // one cluster
  const std::string eAcute = "e\u0301";                                     // one cluster
  struct Case {
    const char* name;
    std::string in;
    size_t count;
    std::string out;
  };
  // These cases sit on either side of the ASCII fast path. A cut followed by an ASCII byte returns
  // early. A cut followed by a non-ASCII byte goes to ICU, which keeps the combining acute with
  // its c and cuts before the precomposed é.
  const Case cases[] = {
      {"ascii cut", "abcdef", 3, "abc"},
      {"exactly count", "abc", 3, "abc"},
      {"fewer than count", "ab", 3, "ab"},
      {"zwj sequence is one", family + family + "x", 2, family + family},
      {"flag is one", flag + "ab", 2, flag + "a"},
      {"combining mark stays with its base", eAcute + eAcute + eAcute, 2, eAcute + eAcute},
      {"crlf is one", "a\r\nb", 2, "a\r\n"},
      {"crlf at the cut is one", "ab\r\ncd", 3, "ab\r\n"},
      {"a mark after an ascii cut stays", "abc\u0301d", 3, "abc\u0301"},
      {"ascii cut before a non-ascii character", "abc\u00E9d", 3, "abc"},
      {"a cut past ascii", "ab\u00E9" + eAcute + "cd", 4, "ab\u00E9" + eAcute},
      {"zero count", "abc", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(graphemePrefix(c.in, c.count), c.out) << c.name;
}

TEST(UnicodeGraphemePrefix, IllFormedInputDoesNotCrash) {
  // 300 three-byte lead bytes with no continuation bytes make 300 code points, so the fast paths
  // fail and ICU segments the text. The check only asks that the result be no longer than the
  // input.
  std::string bad(300, '\xE2');
  EXPECT_LE(graphemePrefix(bad, 140).size(), bad.size());
}

TEST(UnicodeCase, LowerCasesWithFullMappingAndNormalizes) {
  EXPECT_EQ(toLower("ACME Corp/Project-X"), "acme corp/project-x");
  EXPECT_EQ(toLower("ÄÖÜ STRASSE"), "äöü strasse");
  EXPECT_EQ(toLower("\u0130"), "i\u0307");  // dotted capital I maps to two code points
  EXPECT_EQ(toLower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
  EXPECT_EQ(toNfc("e\u0301"), "\u00E9");
  EXPECT_EQ(toNfc("\u00E9"), "\u00E9");
  EXPECT_EQ(toNfc("plain"), "plain");
}

}  // namespace
}  // namespace zarnivel::unicode
