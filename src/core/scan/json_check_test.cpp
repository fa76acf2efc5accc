/*
 * Uses simdjson's DOM parser as the reference: each case and each nesting depth must be judged the
 * same by isValidJson as by a full parse.
 */
#include "core/scan/json_check.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

namespace zarnivel {
namespace {

// A new parser for every text, so no state is carried from one case to the next. The text counts
// as valid only when parsing returns SUCCESS.
bool fullCheck(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element element;
  return parser.parse(text).get(element) == simdjson::SUCCESS;
}

// The lean check accepts exactly what the full, indexing check accepts.
TEST(JsonCheck, AgreesWithTheFullCheck) {
  // The cases are grouped by structure, string escapes, UTF-8 and numbers, and each group mixes
  // valid and invalid texts. Only agreement with fullCheck is asserted, never an expected verdict.
  const std::string cases[] = {
      // Structure.
      "{}",
      "[]",
      " {\"a\" : [1, 2, {\"b\": null}], \"c\": true, \"d\": false}\r\n",
      "{",
      "}",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\"}",
      "{\"a\":}",
      "{1:2}",
      "{\"a\":1 \"b\":2}",
      "[1 2]",
      "{} {}",
      "{}x",
      "",
      "   ",
      "[[[[]]]]",
      "[[[[]]]",
      "[]]",
      "tru",
      "true",
      "nul",
      "null",
      "falsey",
      "[true,false,null]",
      "\"text\"",
      "7",
      "{\"a\":[}]}",
      "{\"a\":{]}",
      // Strings.
      "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20AC\"]",
      "[\"\\x\"]",
      "[\"\\u12\"]",
      "[\"\\u12G4\"]",
      "[\"\\ud83d\\ude00\"]",
      "[\"\\ud83d\"]",
      "[\"\\ude00\"]",
      "[\"\\ud83d\\u0041\"]",
      "[\"\\ud83d\\ud83d\"]",
      "[\"a\tb\"]",
      std::string("[\"a\x01") + "b\"]",
      "[\"\x7f\"]",
      "[\"unterminated]",
      "[\"\\\"]",
      // UTF-8.
      "[\"caf\xC3\xA9\"]",
      "[\"\xC3\"]",
      "[\"\xC3(\"]",
      "[\"\xC0\x80\"]",
      "[\"\xE0\x80\x80\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF0\x9F\x98\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xF8\x88\x80\x80\x80\"]",
      "[\"\xFF\"]",
      "[\"\xE2\x82\"]",
      "{\"k\xC3\":1}",
      "[1]\xC3",
      // Numbers.
      "[0]",
      "[-0]",
      "[01]",
      "[-]",
      "[1.]",
      "[.5]",
      "[1.5e]",
      "[1e+]",
      "[1E-2]",
      "[+1]",
      "[1e5]",
      "[-1.25e-3]",
      "[9223372036854775807]",
      "[-9223372036854775808]",
      "[9223372036854775808]",
      "[-9223372036854775809]",
      "[18446744073709551615]",
      "[18446744073709551616]",
      "[123456789012345678901234]",
      "[1e308]",
      "[1e309]",
      "[-1e309]",
      "[1e-400]",
      "[2.2250738585072014e-308]",
      "[1.7976931348623157e308]",
      "[1.7976931348623159e308]",
      "[0.000000000000000000000000000001e330]",
      "[1x]",
      "[- 1]",
      "[0x10]",
      "[NaN]",
      "[Infinity]",
  };
  for (const std::string& text : cases)
    EXPECT_EQ(isValidJson(text), fullCheck(text)) << "text: " << text;
}

TEST(JsonCheck, NestingDepth) {
  // Depths lie on both sides of kMaxJsonDepth (1024): 1023 and 1024 sit at the limit, 1025 is one
  // past it and 5000 is far beyond, so both checks must draw the boundary at the same place.
  for (size_t depth : {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}}) {
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(isValidJson(text), fullCheck(text)) << depth;
  }
}

}  // namespace
}  // namespace zarnivel
