#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace zarnivel {

// The one-line text that stands for a user message, or absent when the message
// is not something the user typed (tool results, blank text, markup). Pure,
// thread-safe, never throws.
//
// From the gathered raw text: trimmed of Unicode white space and line breaks;
// a text beginning with "<" gives the name between the first "<command-name>"
// and the first "</command-name>" after it (absent if either is missing); the
// context-limit continuation message gives a fixed label; anything else has its
// line feeds turned into spaces and is cut to 140 user-perceived characters.
std::optional<std::string> promptFromText(std::string_view raw);

// The prompt of a message's "content" value: a string, or an array of objects
// whose "text" blocks are joined with one space (absent as soon as any block is
// a "tool_result", or any element is not an object). Other values, and values
// that turn out to be malformed, give absent. The value is consumed.
std::optional<std::string> promptText(simdjson::ondemand::value content);

// The same for the JSON text of a content value; absent for text that is not
// one valid JSON value. For tests and fuzzing.
std::optional<std::string> promptTextFromJson(std::string_view json);

}  // namespace zarnivel
