/*
 * Turns a user message's logged content into a one-line prompt. promptText walks a JSON content
 * value with simdjson's on-demand API and gathers the text of its string or of its "text" blocks.
 * It hands that text to promptFromText, which trims it and returns a fixed label, a slash-command
 * name or a shortened line. promptTextFromJson wraps raw JSON text so the same path can be driven
 * from a string.
 */
#include "core/scan/prompt_text.h"

#include <algorithm>

#include "core/platform/unicode.h"

namespace zarnivel {

namespace {

constexpr std::string_view kContinued = "This session is being continued";
constexpr std::string_view kResumedLabel = "(session resumed after hitting the context limit)";
constexpr std::string_view kCommandOpen = "<command-name>";
constexpr std::string_view kCommandClose = "</command-name>";
constexpr size_t kPromptCharacters = 140;

}  // namespace

std::optional<std::string> promptFromText(std::string_view raw) {
  const std::string_view text = unicode::trim(raw);
  if (text.empty()) return std::nullopt;
  // Prose is any text not starting with '<'; the test comes after trimming, so leading blanks do
  // not hide markup.
  if (text.front() != '<') {
    // Case-sensitive, and only the start of the trimmed text is compared.
    if (text.starts_with(kContinued)) return std::string(kResumedLabel);
    std::string line(text);
    // Only line feeds become spaces; a carriage return stays, so "a\r\nb" gives "a\r b".
    std::replace(line.begin(), line.end(), '\n', ' ');
    return unicode::graphemePrefix(line, kPromptCharacters);
  }
  // Markup: only a logged slash command carries a prompt, its name. A closing
  // marker that starts before the opening one ends is not taken; the first one
  // after it is.
  const size_t open = text.find(kCommandOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t nameStart = open + kCommandOpen.size();
  // Searching from nameStart skips a closing marker that starts before the opening one ends; the
  // name is returned untrimmed, inner blanks included.
  const size_t close = text.find(kCommandClose, nameStart);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(nameStart, close - nameStart));
}

std::optional<std::string> promptText(simdjson::ondemand::value content) {
  using simdjson::SUCCESS;
  using simdjson::ondemand::json_type;
  json_type type;
  if (content.type().get(type) != SUCCESS) return std::nullopt;
  if (type == json_type::string) {
    std::string_view text;
    if (content.get_string().get(text) != SUCCESS) return std::nullopt;
    return promptFromText(text);
  }
  if (type != json_type::array) return std::nullopt;

  simdjson::ondemand::array blocks;
  if (content.get_array().get(blocks) != SUCCESS) return std::nullopt;
  std::string raw;
  bool any = false;
  // Every element must be an object; one that is not, or any parse failure, makes the whole
  // content absent.
  for (auto element : blocks) {
    simdjson::ondemand::object block;
    if (element.get_object().get(block) != SUCCESS) return std::nullopt;
    // One pass over the block's fields; the first occurrence of a key counts.
    bool haveType = false, haveText = false;
    bool isText = false;
    std::string_view text;
    bool textIsString = false;
    for (auto field : block) {
      std::string_view key;
      if (field.unescaped_key().get(key) != SUCCESS) return std::nullopt;
      // Keys other than "type" and "text" are passed over without reading their values.
      if (key != "type" && key != "text") continue;
      simdjson::ondemand::value value;
      if (field.value().get(value) != SUCCESS) return std::nullopt;
      json_type valueType;
      if (value.type().get(valueType) != SUCCESS) return std::nullopt;
      if (key == "type") {
        if (haveType) continue;
        haveType = true;
        std::string_view name;
        if (valueType == json_type::string) {
          if (value.get_string().get(name) != SUCCESS) return std::nullopt;
          // A tool_result block anywhere ends the walk with absent, even after text was already
          // gathered.
          if (name == "tool_result") return std::nullopt;
          // A type that is not a string leaves isText false, so the block is not joined.
          isText = name == "text";
        }
      } else {
        if (haveText) continue;
        haveText = true;
        if (valueType == json_type::string) {
          if (value.get_string().get(text) != SUCCESS) return std::nullopt;
          textIsString = true;
        }
      }
    }
    // A block counts only when its first "type" is "text" and its first "text" is a string.
    if (isText && textIsString) {
      if (any) raw += ' ';
      raw += text;
      any = true;
    }
  }
  // With no qualifying block, raw stays empty and trimming gives absent; joined text that starts
  // with '<' goes through the markup branch.
  return promptFromText(raw);
}

std::optional<std::string> promptTextFromJson(std::string_view json) {
  // Wrapped in an object so that a bare string or number is a field value.
  simdjson::padded_string wrapped(std::string("{\"c\":") + std::string(json) + "\n}");
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(wrapped).get(doc) != simdjson::SUCCESS) return std::nullopt;
  simdjson::ondemand::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  simdjson::ondemand::value content;
  if (object.find_field("c").get(content) != simdjson::SUCCESS) return std::nullopt;
  return promptText(content);
}

}  // namespace zarnivel
