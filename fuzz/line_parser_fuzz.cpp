// Feeds one log line to the line parser. Besides crashes and sanitizer
// findings, checks the quick tool-result decision against a full parse, and
// that any line yielding an event is one JSON object as an
// independent, fully validating parser sees it (its grammar check: numbers out
// of the double range are valid JSON, which the line parser clamps).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/platform/clock.h"
#include "core/scan/line_parser.h"
#include "core/scan/tool_result_line.h"

namespace {

// The quick tool-result decision against a full parse. simdjson's DOM finds
// the first occurrence of a key, as the line parser reads them.
void checkToolResultDecision(std::string_view line) {
  if (!zarnivel::isToolResultLine(line)) return;
  static simdjson::dom::parser dom;
  simdjson::dom::element root;
  if (dom.parse(line.data(), line.size()).get(root) != simdjson::SUCCESS) return;
  simdjson::dom::array content;
  if (root["message"]["content"].get_array().get(content) != simdjson::SUCCESS) std::abort();
  for (simdjson::dom::element block : content) {
    if (!block.is_object()) return;
    std::string_view type;
    if (block["type"].get_string().get(type) == simdjson::SUCCESS && type == "tool_result") return;
  }
  std::abort();  // called a line a tool result that carries a prompt
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zarnivel::FakeClock clock(1'765'800'000.0);
  static zarnivel::LineParser parser;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  checkToolResultDecision(line);
  const auto event = parser.parseCopy(line, "fallback", clock);
  if (!event) return 0;
  // The parser forgives a byte-order mark at the start and unpaired surrogate
  // escapes (read as U+FFFD); the independent parser judges the rest.
  if (line.starts_with(zarnivel::kByteOrderMark))
    line.remove_prefix(zarnivel::kByteOrderMark.size());
  static std::string repaired;
  if (zarnivel::replaceUnpairedSurrogates(line, repaired)) line = repaired;
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || line[first] != '{' || !nlohmann::json::accept(line)) {
    std::abort();  // accepted a line that is not one JSON object
  }
  if (event->kind == zarnivel::LineEvent::Kind::Usage && !event->model.starts_with("claude")) {
    std::abort();
  }
  return 0;
}
