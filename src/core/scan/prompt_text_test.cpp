/*
 * Checks prompt extraction end to end. A table of JSON content texts is run through
 * promptTextFromJson and compared with the expected prompt or with absence. A second test checks
 * that the 140-character cut counts grapheme clusters, not code points.
 */
#include "core/scan/prompt_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarnivel {
namespace {

// Shorthand for rows whose content gives no prompt.
constexpr std::nullopt_t kNothing = std::nullopt;

// The name is streamed with a failing comparison so the row can be found.
struct Case {
  const char* name;
  std::string content;                  // JSON text of the "content" value
  std::optional<std::string> expected;  // kNothing: not a prompt
};

TEST(PromptText, FromContentValues) {
  // Three hundred letters let the last row check the cut at exactly 140.
  const std::string letters300(300, 'a');
  // Rows cover trimming, block joining and the first-key rule. In the duplicate-key row, type
  // "text" precedes "tool_result" and text "a" precedes "b", so the result is "a". Other rows
  // cover tool_result in any position, non-prompt values, the continuation label, command markup
  // and the length cut.
  const Case cases[] = {
      {"string trimmed, inner line feed to a space", R"("  hello\nworld \n")", "hello world"},
      {"carriage return kept, only line feeds replaced", R"("a\r\nb")", "a\r b"},
      {"text blocks joined with one space",
       R"([{"type":"text","text":"one"},{"type":"text","text":"two"}])", "one two"},
      {"other blocks and text blocks without a string left out",
       R"([{"type":"image","source":{}},{"type":"text","text":5},{"type":"text","text":"x"}])",
       "x"},
      {"text block key order does not matter", R"([{"text":"hi","type":"text"}])", "hi"},
      {"first occurrence of a duplicated key counts",
       R"([{"type":"text","type":"tool_result","text":"a","text":"b"}])", "a"},
      {"escaped text is unescaped", R"("caf\u00e9 \"quoted\"")", "caf\u00e9 \"quoted\""},
      {"tool_result after text", R"([{"type":"text","text":"x"},{"type":"tool_result"}])",
       kNothing},
      {"tool_result before text", R"([{"type":"tool_result"},{"type":"text","text":"x"}])",
       kNothing},
      {"only other block types", R"([{"type":"image"},{"type":"document"}])", kNothing},
      {"empty array", "[]", kNothing},
      {"element that is not an object", R"([{"type":"text","text":"x"}, "y"])", kNothing},
      {"number", "42", kNothing},
      {"object", R"({"type":"text","text":"x"})", kNothing},
      {"null", "null", kNothing},
      {"only white space", R"(" \n\t\u00a0\u3000 ")", kNothing},
      {"continuation message", R"("This session is being continued from a previous one.")",
       "(session resumed after hitting the context limit)"},
      {"continuation message after a blank line",
       R"("\n  This session is being continued, see the summary")",
       "(session resumed after hitting the context limit)"},
      {"continuation check is case-sensitive", R"("this session is being continued")",
       "this session is being continued"},
      {"markup without a command", R"("<local-command-stdout>ok</local-command-stdout>")",
       kNothing},
      {"slash command name, untouched",
       R"("<command-message>init is analyzing</command-message>\n<command-name>/init</command-name>\n<command-args></command-args>")",
       "/init"},
      {"command name kept with its blanks", R"("<command-name> /model </command-name>")",
       " /model "},
      {"opening marker without a closing one", R"("<command-name>/init")", kNothing},
      {"closing marker before the opening one, none after",
       R"("<x></command-name><command-name>/a")", kNothing},
      {"closing marker before the opening one, one after",
       R"("<x></command-name><command-name>/a</command-name>")", "/a"},
      {"300 letters cut to 140", "\"" + letters300 + "\"", letters300.substr(0, 140)},
  };
  // Every row runs even after one fails, since EXPECT_EQ does not stop the test.
  for (const Case& c : cases) {
    EXPECT_EQ(promptTextFromJson(c.content), c.expected) << c.name;
  }
}

TEST(PromptText, CutsByUserPerceivedCharacters) {
  // A thumbs-up with a skin tone modifier is two code points but one grapheme cluster.
  const std::string thumbs = "\U0001F44D\U0001F3FD";  // emoji with a skin tone: one character
  std::string text;
  for (int i = 0; i < 150; ++i)
    text += thumbs;
  std::string expected;
  for (int i = 0; i < 140; ++i)
    expected += thumbs;
  // Of 150 clusters only the first 140 are kept, each whole, never splitting a pair.
  EXPECT_EQ(promptFromText(text), expected);
  // 140 characters made of 280 code points are taken whole.
  std::string exact;
  for (int i = 0; i < 140; ++i)
    exact += "e\u0301";
  EXPECT_EQ(promptFromText(exact), exact);
}

}  // namespace
}  // namespace zarnivel
