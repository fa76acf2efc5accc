/*
 * Tests LineParser by building log lines as JSON text and checking the LineEvent that parseCopy
 * returns, or that none comes back. Two helpers put together assistant usage lines and user prompt
 * lines from raw JSON pieces. A fixture holds one parser and a FakeClock, so lines with unreadable
 * or far-future timestamps get a known date. Each test walks a table of named cases and puts the
 * name on any failure, so one run reports every failing case.
 */
#include "core/scan/line_parser.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zarnivel {
namespace {

// The fake clock's time: the date given to usage lines whose timestamp cannot be read or lies more
// than kLatestAhead past it.
constexpr Instant kNow = 1'765'800'000.0;
// Expected results for counts clamped to the signed 64-bit range, such as 1e300 or
// 18446744073709551615.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A usage line; each argument is raw JSON text spliced in.
std::string usageLine(const std::string& usage, const std::string& model = R"("claude-sonnet-4-5")",
                      const std::string& top =
                          R"("sessionId":"s1","requestId":"req_1",)"
                          R"("timestamp":"2025-06-01T10:00:00.000Z","cwd":"/p")") {
  // The pieces are pasted in unchecked, so a case can make the line invalid on purpose. Every line
  // built here holds kUsageMarker, so it is always parsed.
  return R"({"type":"assistant",)" + top + R"(,"message":{"id":"msg_1","model":)" + model +
         R"(,"usage":)" + usage + "}}";
}

// `extra` is pasted right after the session id and must start with a comma. The built text holds
// kUserMarker byte for byte, which the parser needs before it reads a prompt.
std::string userLine(const std::string& content, const std::string& extra = "") {
  return R"({"type":"user","sessionId":"s1")" + extra + R"(,"message":{"role":"user","content":)" +
         content + "}}";
}

class LineParserTest : public ::testing::Test {
 protected:
  std::optional<LineEvent> parse(const std::string& line, std::string_view fallback = "file") {
    // parseCopy, not parse, because a std::string's bytes are not followed by kPadding readable
    // bytes.
    return parser.parseCopy(line, fallback, clock);
  }
  FakeClock clock{kNow};
  LineParser parser;
};

TEST_F(LineParserTest, ReadsTokenCounts) {
  struct Case {
    const char* name;
    std::string usage;
    Tokens tokens;  // input, output, write5m, write1h, cacheRead
    int speed = 1;
    int64_t webSearches = 0;
  };
  // Cache writes: when the 5-minute and 1-hour split adds up to less than
  // cache_creation_input_tokens, the rest counts as 5-minute writes. Example: total 40, split 5
  // and 6, so 40 - 11 = 29 is added to 5, giving 34 and 6. With split 50 and 60 against total 40,
  // the sum of 110 is already larger, so the split stands. A total that is not a number is
  // ignored. The 1e300 total clamps, and the expected 5-minute count is kMax.
  const Case cases[] = {
      {"plain counts",
       R"({"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":30,"cache_creation_input_tokens":40})",
       {10, 20, 40, 0, 30}},
      {"split matching the total",
       R"({"cache_creation":{"ephemeral_5m_input_tokens":5,"ephemeral_1h_input_tokens":6},"cache_creation_input_tokens":11})",
       {0, 0, 5, 6, 0}},
      {"split of zeros: the total is 5-minute writes",
       R"({"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":0},"cache_creation_input_tokens":31297})",
       {0, 0, 31297, 0, 0}},
      {"total beyond the split: the rest is 5-minute writes",
       R"({"cache_creation_input_tokens":40,"cache_creation":{"ephemeral_5m_input_tokens":5,"ephemeral_1h_input_tokens":6}})",
       {0, 0, 34, 6, 0}},
      {"empty cache_creation object takes the total",
       R"({"cache_creation_input_tokens":500,"cache_creation":{}})",
       {0, 0, 500, 0, 0}},
      {"split larger than the total wins",
       R"({"cache_creation":{"ephemeral_5m_input_tokens":50,"ephemeral_1h_input_tokens":60},"cache_creation_input_tokens":40})",
       {0, 0, 50, 60, 0}},
      {"split without a total",
       R"({"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":7}})",
       {0, 0, 0, 7, 0}},
      {"total not a number leaves the split",
       R"({"cache_creation":{"ephemeral_5m_input_tokens":1},"cache_creation_input_tokens":"900"})",
       {0, 0, 1, 0, 0}},
      {"huge total beyond the split clamps",
       R"({"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":-5},"cache_creation_input_tokens":1e300})",
       {0, 0, kMax, -5, 0}},
      {"cache_creation absent", R"({"cache_creation_input_tokens":500})", {0, 0, 500, 0, 0}},
      {"cache_creation not an object",
       R"({"cache_creation":7,"cache_creation_input_tokens":500})",
       {0, 0, 500, 0, 0}},
      {"fractions cut toward zero",
       R"({"input_tokens":12.9,"output_tokens":-3.7})",
       {12, -3, 0, 0, 0}},
      {"exponents", R"({"input_tokens":2.5e3,"output_tokens":1E2})", {2500, 100, 0, 0, 0}},
      {"booleans", R"({"input_tokens":true,"output_tokens":false})", {1, 0, 0, 0, 0}},
      {"other types are zero",
       R"({"input_tokens":"12","output_tokens":null,"cache_read_input_tokens":[1]})",
       {0, 0, 0, 0, 0}},
      {"beyond 64 bits clamps",
       R"({"input_tokens":18446744073709551615,"output_tokens":-1e300,"cache_read_input_tokens":1e300})",
       {kMax, kMin, 0, 0, kMax}},
      {"underflow is zero",
       R"({"input_tokens":1e-400,"output_tokens":-0.0000e-999})",
       {0, 0, 0, 0, 0}},
      {"first of duplicate keys counts", R"({"input_tokens":1,"input_tokens":2})", {1, 0, 0, 0, 0}},
      {"fast speed doubles", R"({"speed":"fast"})", {}, 2},
      {"speed compared exactly", R"({"speed":"Fast"})", {}, 1},
      {"standard speed", R"({"speed":"standard"})", {}, 1},
      {"web searches", R"({"server_tool_use":{"web_search_requests":3}})", {}, 1, 3},
      {"web searches 2.9", R"({"server_tool_use":{"web_search_requests":2.9}})", {}, 1, 2},
      {"server_tool_use not an object", R"({"server_tool_use":3})", {}, 1, 0},
  };
  // Every case runs against the same parser, so this loop also checks that nothing from one line
  // carries over into the next.
  for (const Case& c : cases) {
    const auto event = parse(usageLine(c.usage));
    ASSERT_TRUE(event.has_value()) << c.name;
    EXPECT_EQ(event->tokens, c.tokens) << c.name;
    EXPECT_EQ(event->speedMultiplier, c.speed) << c.name;
    EXPECT_EQ(event->webSearches, c.webSearches) << c.name;
  }
}

TEST_F(LineParserTest, ReadsTheOtherUsageFields) {
  auto event = parse(usageLine("{}"));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, LineEvent::Kind::Usage);
  EXPECT_EQ(event->messageId, "msg_1");
  EXPECT_EQ(event->requestId, "req_1");
  EXPECT_EQ(event->model, "claude-sonnet-4-5");
  EXPECT_EQ(event->session, "s1");
  EXPECT_EQ(event->project, "/p");
  // The timestamp is read as seconds, compared as a double.
  EXPECT_DOUBLE_EQ(event->date, 1748772000.0);

  // Fields out of their usual order, escaped keys, and absent or mistyped fields.
  event = parse(
      R"({"message":{"usage":{},"model":"claude-x"},"cwd":7,"timestamp":"2025-06-01","s\u0065ssionId":"s2"})",
      "fallback");
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->messageId.has_value());
  EXPECT_EQ(event->requestId, "");
  EXPECT_EQ(event->project, "(unknown)");
  EXPECT_EQ(event->session, "s2");
  EXPECT_EQ(event->date, kNow);

  // A numeric sessionId falls back to the file's session, and a numeric message id counts as
  // absent. Neither causes the line to be dropped.
  event = parse(R"({"sessionId":5,"message":{"id":1,"usage":{},"model":"claude-x"}})", "fallback");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->session, "fallback");
  EXPECT_FALSE(event->messageId.has_value());
}

// The boundary is inclusive: exactly 86,400 seconds past kNow is kept, while one second more is
// replaced by the clock's time, like the far-future years.
TEST_F(LineParserTest, ADateMoreThanADayAheadIsTakenAsUnreadable) {
  struct Case {
    const char* timestamp;
    Instant date;
  } cases[] = {
      {"2025-12-15T12:00:00.000Z", kNow},
      {"2025-12-16T12:00:00.000Z", kNow + 86'400},  // a clock a day ahead: kept
      {"2025-12-16T12:00:01.000Z", kNow},
      {"2031-01-01T00:00:00.000Z", kNow},
      {"9999-12-31T23:59:59.999Z", kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timestamp);
    const std::optional<LineEvent> event = parse(
        usageLine("{}", R"("claude-x")", std::string(R"("timestamp":")") + c.timestamp + "\""));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->date, c.date);
  }
}

// Most of these cases are well-formed apart from a fault in a field the parser never reads. They
// show that the whole line is validated, not just the fields that are read.
TEST_F(LineParserTest, DropsLinesThatAreNotBilledClaudeMessages) {
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"no marker", R"({"type":"assistant","message":{}})"},
      {"empty line", ""},
      {"model outside the family", usageLine("{}", R"("gpt-4o")")},
      {"model prefix is case-sensitive", usageLine("{}", R"("Claude-3")")},
      {"model not a string", usageLine("{}", "7")},
      {"model absent", R"({"message":{"usage":{}}})"},
      {"usage not an object", R"({"message":{"model":"claude-x","usage":[]}})"},
      {"usage marker only in text", R"({"message":{"model":"claude-x","content":"\"usage\""}})"},
      {"message not an object", R"({"message":"claude \"usage\""})"},
      {"top level an array", R"([{"message":{"model":"claude-x","usage":{}}}])"},
      {"not JSON", R"("usage" and some text)"},
      {"cut short", usageLine("{}").substr(0, 60)},
      {"garbage after the object", usageLine("{}") + " x"},
      {"a second object after it", usageLine("{}") + "{}"},
      {"malformed literal in an unread field", usageLine(R"({"other":tru})")},
      {"missing comma in an unread array", usageLine(R"({"other":[1 2]})")},
      {"trailing comma in an unread object", usageLine(R"({"other":{"a":1,}})")},
      {"bad number in an unread field", usageLine(R"({"other":01})")},
      {"bad escape in an unread string", usageLine(R"({"other":"\q"})")},
      {"ill-formed UTF-8", usageLine(std::string("{\"other\":\"\xC3(\"}"))},
      {"bad number in a count", usageLine(R"({"input_tokens":-})")},
      {"count beyond the range of a double", usageLine(R"({"input_tokens":1e400})")},
      {"unread number beyond the range of a double", usageLine(R"({"other":-12.5e999})")},
      {"integer literal beyond 64 bits", usageLine(R"({"other":123456789012345678901234})")},
  };
  // Each case only has to return nothing; the reason it is dropped is not checked.
  for (const Case& c : cases)
    EXPECT_FALSE(parse(c.line).has_value()) << c.name;
}

TEST_F(LineParserTest, AcceptsValidLinesWithUnusualContent) {
  // A trailing carriage return is JSON white space, so lines with CRLF endings still count.
  EXPECT_TRUE(parse(usageLine("{}") + "\r"));         // CRLF line ending
  EXPECT_TRUE(parse(" \t" + usageLine("{}") + " "));  // white space around
  // The smallest int64 and 1e300 are in range, so unread fields with these values do not cause a
  // drop.
  EXPECT_TRUE(parse(usageLine(R"({"other":[-9223372036854775808,1e300,{"a":[null,true]}]})")));
}

TEST_F(LineParserTest, UserLinesSetThePrompt) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> prompt;
  };
  // isMeta hides a prompt only when it is true or the number one, whether written as 1 or 1.0. A
  // value of 2 or a string leaves the prompt in place. Leading and trailing white space is trimmed
  // from the text.
  const Case cases[] = {
      {"string content", userLine(R"("  fix the bug\n")"), "fix the bug"},
      {"isMeta false", userLine(R"("hi")", R"(,"isMeta":false)"), "hi"},
      {"isMeta true", userLine(R"("hi")", R"(,"isMeta":true)"), std::nullopt},
      {"isMeta 1", userLine(R"("hi")", R"(,"isMeta":1)"), std::nullopt},
      {"isMeta 1.0", userLine(R"("hi")", R"(,"isMeta":1.0)"), std::nullopt},
      {"isMeta 2", userLine(R"("hi")", R"(,"isMeta":2)"), "hi"},
      {"isMeta a string", userLine(R"("hi")", R"(,"isMeta":"true")"), "hi"},
      {"tool result", userLine(R"([{"tool_use_id":"t","type":"tool_result","content":"x"}])"),
       std::nullopt},
      {"no content", R"({"type":"user","message":{"role":"user"}})", std::nullopt},
      {"message not an object", R"({"type":"user","message":"hi"})", std::nullopt},
      {"user marker with a space is no marker", R"({"type": "user","message":{"content":"hi"}})",
       std::nullopt},
      {"malformed elsewhere", userLine(R"("hi")", R"(,"x":[1,])"), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto event = parse(c.line);
    if (!c.prompt) {
      EXPECT_FALSE(event.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(event.has_value()) << c.name;
    EXPECT_EQ(event->kind, LineEvent::Kind::Prompt) << c.name;
    EXPECT_EQ(event->prompt, *c.prompt) << c.name;
    EXPECT_EQ(event->session, "s1") << c.name;
  }
  // With no sessionId at all, the event takes the fallback passed in for the file.
  const auto event = parse(R"({"type":"user","message":{"content":"hi"}})", "file-session");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->session, "file-session");
}

// A byte-order mark that an editor put at the start of a line is not part of
// the JSON text.
TEST_F(LineParserTest, ByteOrderMarkAtLineStart) {
  const std::string bom = "\xEF\xBB\xBF";
  const auto usage = parse(bom + usageLine(R"({"output_tokens":7})"));
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->tokens.output, 7);
  const auto prompt = parse(bom + userLine(R"("hi")"));
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->prompt, "hi");
  // Only one mark, and only at the start.
  EXPECT_FALSE(parse(bom + bom + usageLine("{}")));
  EXPECT_FALSE(parse(" " + bom + usageLine("{}")));
}

// A writer that cuts a string inside an emoji leaves half of a surrogate pair
// escaped. The line still counts; in a prompt the half becomes U+FFFD.
TEST_F(LineParserTest, UnpairedSurrogateEscapes) {
  // Shaped like the assistant lines of a 2.1 client, the cut in its content text.
  const std::string assistant =
      R"({"parentUuid":"c8fc3f44-cce3-44c5-8310-2615f46c301a","isSidechain":false,"userType":"external","cwd":"/src/shop","sessionId":"94604a7b-062f-4369-bdf0-da948381c3e5","version":"2.1.17","gitBranch":"main","message":{"model":"claude-opus-4-5-20251101","id":"msg_019ea1G6rvdt2hTDHPjLohcR","type":"message","role":"assistant","content":[{"type":"text","text":"Done \ud83d"}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":2,"cache_creation_input_tokens":6198,"cache_read_input_tokens":13794,"cache_creation":{"ephemeral_5m_input_tokens":6198,"ephemeral_1h_input_tokens":0},"output_tokens":1,"service_tier":"standard"}},"requestId":"req_011CXQvb3X1zeANRDZT3aPxy","type":"assistant","uuid":"4c3b6b4b-3a07-4f0d-8a43-8f1b1d7b2a10","timestamp":"2026-01-23T17:30:18.611Z"})";
  // A lone half inside assistant content still leaves the usage counts and message id readable.
  const auto usage = parse(assistant);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->kind, LineEvent::Kind::Usage);
  EXPECT_EQ(usage->tokens, (Tokens{2, 1, 6198, 0, 13794}));
  EXPECT_EQ(*usage->messageId, "msg_019ea1G6rvdt2hTDHPjLohcR");

  // The text is pasted between quotes without escaping, so each case gives its escapes as raw
  // JSON.
  auto userPrompt = [](const std::string& text) {
    return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/src/shop","sessionId":"s1","version":"2.1.17","gitBranch":"main","type":"user","message":{"role":"user","content":")" +
           text +
           R"("},"uuid":"c8fc3f44-cce3-44c5-8310-2615f46c301a","timestamp":"2026-01-23T17:30:15.190Z","permissionMode":"default"})";
  };
  struct Case {
    const char* name;
    std::string escaped;
    std::string prompt;
  };
  // A high half followed by a low half is a pair and decodes to one character. Each half on its
  // own becomes U+FFFD. After an escaped backslash, "ud83d" is plain text; after three
  // backslashes, the third one starts a real escape.
  const Case cases[] = {
      {"high half at the end", R"(Make it pop \ud83d)", "Make it pop \uFFFD"},
      {"low half alone", R"(a\udE00b)", "a\uFFFDb"},
      {"two high halves, then a pair", R"(\uD83D\ud83d\ude00!)", "\uFFFD\U0001F600!"},
      {"a whole pair", R"(\ud83d\ude00)", "\U0001F600"},
      {"an escaped backslash before u", R"(\\ud83d)", "\\ud83d"},
      {"an escaped backslash, then a half", R"(\\\ud83d)", "\\\uFFFD"},
  };
  for (const Case& c : cases) {
    const auto event = parse(userPrompt(c.escaped));
    ASSERT_TRUE(event) << c.name;
    EXPECT_EQ(event->prompt, c.prompt) << c.name;
  }
  // Still invalid: a bad escape next to the half.
  EXPECT_FALSE(parse(userPrompt(R"(\ud83d\x)")));
  EXPECT_FALSE(parse(usageLine(R"({"output_tokens":1,"note":"\ud83d\u12"})")));
}

// Lines past kLeanCheckBytes are checked by a pass that needs no memory of its
// own; it accepts and rejects what the full check does.
TEST_F(LineParserTest, HugeLinesAreCheckedWhole) {
  std::string numbers = "[";
  // The padding array is made to grow past kLeanCheckBytes, so these lines go through the lean
  // whole-line check instead of the full one.
  while (numbers.size() < kLeanCheckBytes + 1000)
    numbers += "123456,-7.5e3,";
  numbers += "0]";
  auto huge = [&](const std::string& tail) {
    return usageLine(R"({"output_tokens":7,"pad":)" + numbers + tail + "}");
  };
  // A valid huge line must still yield its count, with the escaped pair and the accented letter
  // accepted.
  const auto event = parse(huge(R"(,"s":"caf\u00e9 \ud83d\ude00 ok")"));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->tokens.output, 7);
  // Each tail puts one fault after the long array, where only a check of the whole line can find
  // it. The tab is a raw control byte inside a string.
  const char* broken[] = {
      R"(,"s":"bad byte )"
      "\xC3(\"",
      R"(,"n":01)",
      R"(,"n":1e999)",
      R"(,"n":123456789012345678901234)",
      R"(,"s":"tab	in string")",
      R"(,"o":{"a"})",
      R"(,"a":[1,])",
      R"(,"x":tru)",
  };
  for (const char* tail : broken)
    EXPECT_FALSE(parse(huge(tail))) << tail;
  // Extra text after the object fails, and so does the line with its final closing brace cut off.
  EXPECT_FALSE(parse(huge("") + "x"));
  EXPECT_FALSE(parse(huge("").substr(0, huge("").size() - 1)));
}

// Lines of 200,000 bytes or more are parsed only when they carry the usage marker.
TEST_F(LineParserTest, LongLineLimit) {
  // Builds a user line of exactly `length` bytes by filling the empty pad string with x. `length`
  // must be at least the size of the line built with an empty pad.
  auto userLineOfLength = [](size_t length) {
    std::string line = userLine(R"("hi")", R"(,"pad":"")");
    // Adding 7, the length of the key text and its opening quote, places the filler inside the
    // quotes.
    line.insert(line.find(R"("pad":")") + 7, length - line.size(), 'x');
    EXPECT_EQ(line.size(), length);
    return line;
  };
  EXPECT_TRUE(parse(userLineOfLength(199'999)));
  // At 200,000 bytes, a line without the usage marker is dropped even though it is valid.
  EXPECT_FALSE(parse(userLineOfLength(200'000)));
  // A usage line well past kLongLineBytes is still parsed, because it carries the usage marker.
  std::string longUsage =
      usageLine(R"({"output_tokens":7,"pad":")" + std::string(300'000, 'x') + "\"}");
  const auto event = parse(longUsage);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->tokens.output, 7);
}

}  // namespace
}  // namespace zarnivel
