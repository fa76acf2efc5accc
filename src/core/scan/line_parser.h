#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/clock.h"
#include "core/records/usage_record.h"
#include "core/scan/line_key.h"

namespace zarnivel {

// What one log line means, decided from the line alone. The scanner replays
// these in reading order against its memory (last prompts, seen keys).
struct LineEvent {
  enum class Kind : uint8_t { Prompt, Usage };
  Kind kind = Kind::Prompt;
  std::string session;  // "sessionId", or the file's fallback session id

  // Prompt: the session's new prompt text.
  std::string prompt;
  // Where the line lies in its file, set by the reader: its first byte and
  // its length without the line feed.
  uint64_t offset = 0;
  uint64_t length = 0;

  // Usage: one assistant message's usage.
  std::optional<std::string> messageId;  // absent: the key comes from `line`
  LineDigest line;                       // the line's bytes, when messageId is absent
  std::string requestId;                 // empty when absent
  std::string model;
  Tokens tokens;
  int speedMultiplier = 1;
  int64_t webSearches = 0;
  Instant date = 0;  // the timestamp, or the clock's time when it cannot be read
  std::string project;
};

// The two byte strings that select lines for parsing.
inline constexpr std::string_view kUsageMarker = "\"usage\"";
inline constexpr std::string_view kUserMarker = "\"type\":\"user\"";
// Lines this long or longer are parsed only when they carry the usage marker.
inline constexpr size_t kLongLineBytes = 200'000;
// Lines this long or longer are checked whole by a pass that needs no memory
// of its own (isValidJson) instead of the full check, whose document takes
// several times the line's size; the parser keeps no index of such a line.
inline constexpr size_t kLeanCheckBytes = 1024 * 1024;
// A usage line dated more than this many seconds after the clock's time is
// dated as one whose timestamp cannot be read.
inline constexpr double kLatestAhead = 24 * 60 * 60;
// A UTF-8 byte-order mark; one at the start of a line is not part of it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Copies `text` to `out` with every \uD800-\uDFFF escape that is not half of a
// pair replaced by \ufffd (the same length). False, leaving `out` alone, when
// there is none.
bool replaceUnpairedSurrogates(std::string_view text, std::string& out);

// Turns one log line into at most one event. Owns a reusable JSON parser, so
// one instance serves one thread at a time; instances are independent.
//
// A line yields an event only if it is one whole, valid JSON object (RFC 8259;
// UTF-8 checked, nothing but white space after it; numbers within the range of
// a double, integer literals within 64 bits), after a byte-order mark at its
// start is dropped. The one fault forgiven is half of a surrogate pair escaped
// alone (a writer that cut a string inside an emoji): such a half reads as
// U+FFFD wherever it is, in a prompt text as in any other string. Lines that yield nothing either
// way (tool results, lines without a marker, other models) may be dropped
// without being validated. Where a key occurs twice in one object, its
// first occurrence counts. Token counts are read as signed 64-bit integers:
// fractions are cut toward zero, values beyond the range are clamped to it,
// true is 1 and false 0, anything else is 0.
class LineParser {
 public:
  // Bytes that must be readable (any values) after the end of a line passed to
  // parse().
  static constexpr size_t kPadding = simdjson::SIMDJSON_PADDING;
  // No usage line is longer than this: a longer one (a crash's zero-filled
  // tail, a stray binary file) is passed over unread.
  static constexpr size_t kLongestLine = 64 * 1024 * 1024;

  // `line` excludes its line feed and is followed in memory by kPadding
  // readable bytes. `clock` dates a usage line whose timestamp is unreadable
  // or more than kLatestAhead after the clock's time.
  std::optional<LineEvent> parse(std::string_view line, std::string_view fallbackSession,
                                 const Clock& clock);

  // The same for a line without padding after it (copies it first).
  std::optional<LineEvent> parseCopy(std::string_view line, std::string_view fallbackSession,
                                     const Clock& clock);

 private:
  std::optional<LineEvent> parseJson(std::string_view line, bool usageLine,
                                     std::string_view fallbackSession, const Clock& clock);

  simdjson::ondemand::parser parser_;
  simdjson::dom::parser validator_;
  std::string copy_;
  std::string repaired_;  // a line with unpaired surrogate escapes replaced
};

}  // namespace zarnivel
