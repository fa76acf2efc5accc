/*
 * Tests isToolResultLine two ways. The first is a table of hand-written lines covering white
 * space, escapes and brackets inside skipped values, repeated keys and escaped keys. The second
 * compares the quick answer with a full JSON parse of every line in each .jsonl file of the corpus
 * directory. In the full-parse rule, content must be an array, and a line counts when any element
 * is not an object or has "type" equal to "tool_result".
 */
#include "core/scan/tool_result_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace zarnivel {
namespace {

// True means certain to carry no prompt; false covers both prompts and lines the quick reader
// cannot decide.
TEST(ToolResultLine, DecidesOnlyWhenCertain) {
  struct Case {
    const char* name;
    std::string line;
    bool toolResult;
  };
  // A non-object element answers true at once, before the text block after it is read. Quotes,
  // brackets and backslashes inside skipped strings must not end a string early or upset depth
  // counting. Where a key repeats, the first occurrence decides. An escaped key anywhere before
  // "message" makes the whole line undecided.
  const Case cases[] = {
      {"typical",
       R"({"parentUuid":"a","cwd":"/x","type":"user","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":"x"}]},"toolUseResult":{}})",
       true},
      {"white space everywhere",
       " { \"message\" : { \"content\" : [ { \"type\" : \"tool_result\" } ] } } ", true},
      {"after a text block",
       R"({"message":{"content":[{"type":"text","text":"a"},{"type":"tool_result"}]}})", true},
      {"element that is not an object",
       R"({"message":{"content":["x",{"type":"text","text":"a"}]}})", true},
      {"skipped values with escapes and nesting",
       R"({"a":"q\"uo\\","b":[{"c":"]}"},2,true],"message":{"x":{"y":"\\\""},"content":[{"content":"}\"","type":"tool_result"}]}})",
       true},
      {"string content", R"({"message":{"content":"fix it"}})", false},
      {"text blocks only", R"({"message":{"content":[{"type":"text","text":"a"},{}]}})", false},
      {"first type counts", R"({"message":{"content":[{"type":"text","type":"tool_result"}]}})",
       false},
      {"first message counts",
       R"({"message":{"content":"prompt"},"message":{"content":[{"type":"tool_result"}]}})", false},
      {"first content counts",
       R"({"message":{"content":"prompt","content":[{"type":"tool_result"}]}})", false},
      {"escaped key", R"({"mess\u0061ge":{"content":[{"type":"tool_result"}]}})", false},
      {"escaped type", R"({"message":{"content":[{"type":"tool\u005fresult"}]}})", false},
      {"escaped key before the message",
       R"({"a\"b":1,"message":{"content":[{"type":"tool_result"}]}})", false},
      {"no message", R"({"type":"user"})", false},
      {"cut short", R"({"message":{"content":[{"type":"tool_res)", false},
      {"empty", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isToolResultLine(c.line), c.toolResult) << c.name;
}

// On real logs the quick decision agrees with a full parse of every line.
TEST(ToolResultLine, AgreesWithAFullParseOnRealLogs) {
  // Counted so the check at the end fails on a corpus with too few tool-result lines to make the
  // comparison meaningful.
  int toolResults = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZARNIVEL_CORPUS_DIR)) {
    if (entry.path().extension() != ".jsonl") continue;
    // Compared line by line; every corpus line must be valid JSON, since parse throws otherwise
    // and fails the test.
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json j = nlohmann::json::parse(line);
      bool expected = false;
      // Each test along the chain must pass before the next lookup, so a string or missing content
      // leaves expected false.
      if (j.contains("message") && j["message"].is_object() && j["message"].contains("content") &&
          j["message"]["content"].is_array()) {
        for (const auto& block : j["message"]["content"]) {
          // One qualifying block is enough; later blocks cannot clear the flag.
          if (!block.is_object() || block.value("type", "") == "tool_result") expected = true;
        }
      }
      // Only the first 200 characters are printed, keeping failure output readable for long tool
      // results.
      EXPECT_EQ(isToolResultLine(line), expected) << line.substr(0, 200);
      toolResults += expected ? 1 : 0;
    }
  }
  EXPECT_GT(toolResults, 10);
}

}  // namespace
}  // namespace zarnivel
