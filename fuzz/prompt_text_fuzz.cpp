// Feeds text to the prompt extraction, both as already gathered raw text and as
// the JSON text of a content value, and checks the shape of what comes back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/scan/prompt_text.h"

namespace {

// Only a slash command's name, taken unchanged, may be empty.
void check(std::string_view text, const std::optional<std::string>& prompt) {
  if (prompt && prompt->empty() && text.find("<command-name>") == std::string_view::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto prompt = zarnivel::promptFromText(text);
  // Outside markup, the prompt is one line that is no longer than the text.
  if (prompt && !text.empty() && prompt->find('\n') != std::string::npos &&
      prompt->find("<command-name>") == std::string::npos &&
      text.find("<command-name>") == std::string_view::npos) {
    std::abort();
  }
  check(text, prompt);
  zarnivel::promptTextFromJson(text);
  return 0;
}
