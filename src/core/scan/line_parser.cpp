#include "core/scan/line_parser.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "core/scan/byte_search.h"
#include "core/scan/json_check.h"
#include "core/scan/prompt_text.h"
#include "core/scan/timestamp.h"
#include "core/scan/tool_result_line.h"

// One pass over each object's fields, in document order, with the first
// occurrence of a key counting. simdjson's On-Demand front end indexes the whole
// line (structure, string quoting, UTF-8, unescaped control characters) but
// checks a value only when it is read, and may end a loop quietly at a
// structural error; so the lazy pass only decides whether a line could yield
// an event, and a line that would is then validated whole by simdjson's DOM
// parser before it counts. Numbers read as counts are checked against the JSON
// grammar and the range of a double, as the validating parser does (which also
// rejects integer literals that need more than 64 bits).

namespace zarnivel {

namespace {

using simdjson::SUCCESS;
using simdjson::ondemand::json_type;
using Object = simdjson::ondemand::object;
using Value = simdjson::ondemand::value;

constexpr std::string_view kUnknownProject = "(unknown)";

// The token without the white space that may trail it.
std::string_view trimToken(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// Sets `integral` when there is neither fraction nor exponent.
bool isJsonNumber(std::string_view s, bool& integral) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n || !isDigit(s[i])) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && isDigit(s[i]))
      ++i;
  }
  integral = true;
  if (i < n && s[i] == '.') {
    integral = false;
    ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i]))
      ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    integral = false;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i]))
      ++i;
  }
  return i == n;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t clampToInt64(double d) {
  if (d >= 9223372036854775807.0) return kMax;  // 2^63, not representable
  if (d <= -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(d);  // cuts toward zero
}

// Whether a JSON number that the double type cannot hold is too large (rather
// than too close to zero): the sign of its decimal order of magnitude.
bool isTooLarge(std::string_view s) {
  size_t i = s.front() == '-' ? 1 : 0;
  int64_t magnitude = 0;
  if (s[i] != '0') {
    while (i < s.size() && isDigit(s[i]))
      ++magnitude, ++i;
  } else {
    ++i;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] == '0')
        --magnitude, ++i;
    }
  }
  while (i < s.size() && s[i] != 'e' && s[i] != 'E')
    ++i;
  if (i < s.size()) {
    ++i;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    int64_t exponent = 0;
    for (; i < s.size(); ++i)
      exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

// A JSON number token as a signed 64-bit integer: cut toward zero, clamped to
// the range, 0 when too close to zero. False when the token is not a JSON
// number or lies beyond the range of a double (which fully validating parsers
// reject).
bool numberToInt64(std::string_view token, int64_t& out) {
  token = trimToken(token);
  bool integral = false;
  if (!isJsonNumber(token, integral)) return false;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (integral) {
    auto [end, ec] = std::from_chars(first, last, out);
    if (ec == std::errc() && end == last) return true;
  }
  double d = 0;
  auto [end, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    if (isTooLarge(token)) return false;
    out = 0;
    return true;
  }
  if (ec != std::errc() || end != last) return false;
  out = clampToInt64(d);
  return true;
}

// Whether a number token is valid JSON within the range of a double.
bool isValidNumber(std::string_view token) {
  token = trimToken(token);
  bool integral = false;
  if (!isJsonNumber(token, integral)) return false;
  if (integral && token.size() <= 18) return true;
  int64_t ignored = 0;
  return numberToInt64(token, ignored);
}

// A count: a number, true (1) or false (0); any other type is 0. False when the
// value itself is malformed.
bool readCount(Value value, int64_t& out) {
  out = 0;
  json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (type == json_type::number) return numberToInt64(value.raw_json_token(), out);
  if (type == json_type::boolean) {
    bool b = false;
    if (value.get_bool().get(b) != SUCCESS) return false;
    out = b ? 1 : 0;
  }
  return true;
}

// A string value, or absent for another type. False when malformed.
bool readString(Value value, std::optional<std::string_view>& out) {
  out.reset();
  json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (type != json_type::string) return true;
  std::string_view s;
  if (value.get_string().get(s) != SUCCESS) return false;
  out = s;
  return true;
}

// Calls `visit(index, value)` for the first occurrence of each of `keys` in the
// object, in document order, and stops once all were visited. `visit` returns
// false to stop at once: on malformed input, or when the line is dropped anyway.
// False when the object is malformed or `visit` stopped.
template <size_t N, typename Visit>
bool forFirstFields(Object object, const std::string_view (&keys)[N], Visit&& visit) {
  static_assert(N <= 32);
  constexpr uint32_t kAll = N == 32 ? ~0u : (1u << N) - 1;
  uint32_t seen = 0;
  for (auto field : object) {
    if (seen == kAll) break;
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return false;
    for (size_t i = 0; i < N; ++i) {
      if (key != keys[i]) continue;
      if ((seen & (1u << i)) == 0) {
        seen |= 1u << i;
        Value value;
        if (field.value().get(value) != SUCCESS) return false;
        if (!visit(i, value)) return false;
      }
      break;
    }
  }
  return true;
}

struct UsageFields {
  bool isObject = false;
  Tokens tokens;
  bool cacheCreationIsObject = false;
  int64_t cacheCreationInputTokens = 0;
  int64_t write5m = 0;
  int64_t write1h = 0;
  int speedMultiplier = 1;
  int64_t webSearches = 0;
};

bool readUsage(Value value, UsageFields& usage) {
  usage = UsageFields{};
  json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (type != json_type::object) return true;
  usage.isObject = true;
  Object object;
  if (value.get_object().get(object) != SUCCESS) return false;
  static constexpr std::string_view kKeys[] = {"input_tokens",
                                               "output_tokens",
                                               "cache_read_input_tokens",
                                               "cache_creation",
                                               "cache_creation_input_tokens",
                                               "speed",
                                               "server_tool_use"};
  return forFirstFields(object, kKeys, [&](size_t i, Value v) {
    switch (i) {
      case 0:
        return readCount(v, usage.tokens.input);
      case 1:
        return readCount(v, usage.tokens.output);
      case 2:
        return readCount(v, usage.tokens.cacheRead);
      case 3: {
        json_type t;
        if (v.type().get(t) != SUCCESS) return false;
        if (t != json_type::object) return true;
        usage.cacheCreationIsObject = true;
        Object cache;
        if (v.get_object().get(cache) != SUCCESS) return false;
        static constexpr std::string_view kCacheKeys[] = {"ephemeral_5m_input_tokens",
                                                          "ephemeral_1h_input_tokens"};
        return forFirstFields(cache, kCacheKeys, [&](size_t j, Value c) {
          return readCount(c, j == 0 ? usage.write5m : usage.write1h);
        });
      }
      case 4:
        return readCount(v, usage.cacheCreationInputTokens);
      case 5: {
        std::optional<std::string_view> speed;
        if (!readString(v, speed)) return false;
        usage.speedMultiplier = speed == "fast" ? 2 : 1;
        return true;
      }
      default: {
        json_type t;
        if (v.type().get(t) != SUCCESS) return false;
        if (t != json_type::object) return true;
        Object tools;
        if (v.get_object().get(tools) != SUCCESS) return false;
        static constexpr std::string_view kToolKeys[] = {"web_search_requests"};
        return forFirstFields(tools, kToolKeys,
                              [&](size_t, Value c) { return readCount(c, usage.webSearches); });
      }
    }
  });
}

struct MessageFields {
  bool isObject = false;
  std::optional<std::string> prompt;  // user lines
  UsageFields usage;                  // usage lines
  std::optional<std::string_view> model;
  std::optional<std::string_view> id;
};

bool readMessage(Value value, bool usageLine, MessageFields& message) {
  message = MessageFields{};
  json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (type != json_type::object) return true;
  message.isObject = true;
  Object object;
  if (value.get_object().get(object) != SUCCESS) return false;
  if (!usageLine) {
    static constexpr std::string_view kKeys[] = {"content"};
    return forFirstFields(object, kKeys, [&](size_t, Value v) {
      message.prompt = promptText(v);
      return true;
    });
  }
  static constexpr std::string_view kKeys[] = {"usage", "model", "id"};
  return forFirstFields(object, kKeys, [&](size_t i, Value v) {
    switch (i) {
      case 0:
        return readUsage(v, message.usage);
      case 1:
        return readString(v, message.model);
      default:
        return readString(v, message.id);
    }
  });
}

// isMeta marks a non-prompt when it is true or a number equal to 1.
bool readIsMeta(Value value, bool& isMeta) {
  isMeta = false;
  json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  if (type == json_type::boolean) return value.get_bool().get(isMeta) == SUCCESS;
  if (type == json_type::number) {
    std::string_view token = trimToken(value.raw_json_token());
    if (!isValidNumber(token)) return false;
    double d = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    isMeta = ec == std::errc() && d == 1.0;
  }
  return true;
}

}  // namespace

std::optional<LineEvent> LineParser::parse(std::string_view line, std::string_view fallbackSession,
                                           const Clock& clock) {
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  const bool usageLine = containsBytes(line, kUsageMarker);
  if (!usageLine && (line.size() >= kLongLineBytes || !containsBytes(line, kUserMarker) ||
                     isToolResultLine(line))) {
    return std::nullopt;
  }
  std::optional<LineEvent> event = parseJson(line, usageLine, fallbackSession, clock);
  if (!event && replaceUnpairedSurrogates(line, repaired_)) {
    // The line's only fault may be half of a surrogate pair: try again with
    // every half that stands alone escaped as U+FFFD.
    const size_t length = repaired_.size();
    repaired_.resize(length + kPadding, ' ');
    event =
        parseJson(std::string_view(repaired_.data(), length), usageLine, fallbackSession, clock);
    if (repaired_.capacity() >= kLeanCheckBytes) std::string().swap(repaired_);
  }
  if (event && event->kind == LineEvent::Kind::Usage && !event->messageId)
    event->line = digestLine(line);
  return event;
}

bool replaceUnpairedSurrogates(std::string_view text, std::string& out) {
  // Backslashes occur only inside strings in valid JSON, and every one starts
  // an escape there; outside strings the text is invalid whatever is replaced.
  auto hex4 = [&](size_t at, uint32_t& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    return true;
  };
  bool replaced = false;
  size_t copied = 0;  // text before this is in `out` when `replaced`
  size_t at = 0;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, '\\', text.size() - at);
    if (found == nullptr) break;
    at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    uint32_t unit = 0;
    if (at + 1 >= text.size() || text[at + 1] != 'u' || !hex4(at + 2, unit)) {
      at += 2;  // another escape, or a malformed one the full check rejects
      continue;
    }
    if (unit < 0xD800 || unit > 0xDFFF) {
      at += 6;
      continue;
    }
    uint32_t low = 0;
    if (unit <= 0xDBFF && at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u' &&
        hex4(at + 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
      at += 12;  // a whole pair
      continue;
    }
    if (!replaced) {
      out.clear();
      out.reserve(text.size() + LineParser::kPadding);
      replaced = true;
    }
    out.append(text, copied, at - copied);
    out += "\\ufffd";
    at += 6;
    copied = at;
  }
  if (replaced) out.append(text, copied, std::string_view::npos);
  return replaced;
}

std::optional<LineEvent> LineParser::parseJson(std::string_view line, bool usageLine,
                                               std::string_view fallbackSession,
                                               const Clock& clock) {
  // A huge line is indexed once, for reading its few fields; the index is
  // not kept for the lines after it.
  struct ReleaseIndex {
    simdjson::ondemand::parser& parser;
    bool huge;
    ~ReleaseIndex() {
      if (huge) parser = simdjson::ondemand::parser();
    }
  } releaseIndex{parser_, line.size() >= kLeanCheckBytes};

  simdjson::ondemand::document doc;
  if (parser_.iterate(line.data(), line.size(), line.size() + kPadding).get(doc) != SUCCESS) {
    return std::nullopt;
  }
  Object root;
  if (doc.get_object().get(root) != SUCCESS) return std::nullopt;

  std::optional<std::string_view> sessionId, requestId, timestamp, cwd;
  MessageFields message;
  bool isMeta = false;
  static constexpr std::string_view kKeys[] = {"sessionId", "message",   "isMeta",
                                               "requestId", "timestamp", "cwd"};
  const bool wellFormed = forFirstFields(root, kKeys, [&](size_t i, Value v) {
    switch (i) {
      case 0:
        return readString(v, sessionId);
      case 1:
        // Stop as soon as the message shows the line yields nothing.
        if (!readMessage(v, usageLine, message) || !message.isObject) return false;
        if (!usageLine) return message.prompt.has_value();
        return message.usage.isObject && message.model && message.model->starts_with("claude");
      case 2:
        return !usageLine ? readIsMeta(v, isMeta) : true;
      case 3:
        return usageLine ? readString(v, requestId) : true;
      case 4:
        return usageLine ? readString(v, timestamp) : true;
      default:
        return usageLine ? readString(v, cwd) : true;
    }
  });
  if (!wellFormed || !message.isObject) return std::nullopt;

  LineEvent event;
  event.session = std::string(sessionId.value_or(fallbackSession));
  if (!usageLine) {
    if (!message.prompt || isMeta) return std::nullopt;
    event.kind = LineEvent::Kind::Prompt;
    event.prompt = std::move(*message.prompt);
  } else {
    if (!message.usage.isObject || !message.model || !message.model->starts_with("claude")) {
      return std::nullopt;
    }
    const UsageFields& usage = message.usage;
    event.kind = LineEvent::Kind::Usage;
    if (message.id) event.messageId = std::string(*message.id);
    event.requestId = std::string(requestId.value_or(std::string_view()));
    event.model = std::string(*message.model);
    event.tokens = usage.tokens;
    if (usage.cacheCreationIsObject) {
      // Claude Code logs a split of zeros when the answer carried only the
      // total; whatever the total holds beyond the split was written with the
      // default lifetime of five minutes.
      event.tokens.write5m = usage.write5m;
      event.tokens.write1h = usage.write1h;
      const __int128 split = static_cast<__int128>(usage.write5m) + usage.write1h;
      if (usage.cacheCreationInputTokens > split) {
        const __int128 write5m =
            static_cast<__int128>(usage.cacheCreationInputTokens) - usage.write1h;
        event.tokens.write5m = write5m > kMax ? kMax : static_cast<int64_t>(write5m);
      }
    } else {
      event.tokens.write5m = usage.cacheCreationInputTokens;
      event.tokens.write1h = 0;
    }
    event.speedMultiplier = usage.speedMultiplier;
    event.webSearches = usage.webSearches;
    // A date more than a day ahead of the clock comes from a clock that ran
    // ahead; it would lead every figure of today, the week and the window.
    const Instant now = clock.now();
    const std::optional<Instant> date = parseTimestamp(timestamp.value_or(std::string_view()));
    event.date = date && *date <= now + kLatestAhead ? *date : now;
    event.project = std::string(cwd.value_or(kUnknownProject));
  }
  // The lazy pass above checked what it read; the event counts only if the
  // whole line is valid. (Its top level is an object: the lazy pass read it
  // as one.) The full check builds a document several times the line's size;
  // a huge line is checked by a pass that needs no memory of its own instead.
  if (line.size() >= kLeanCheckBytes)
    return isValidJson(line) ? std::optional(event) : std::nullopt;
  simdjson::dom::element whole;
  if (validator_.parse(line.data(), line.size(), false).get(whole) != SUCCESS ||
      !whole.is_object()) {
    return std::nullopt;
  }
  return event;
}

std::optional<LineEvent> LineParser::parseCopy(std::string_view line,
                                               std::string_view fallbackSession,
                                               const Clock& clock) {
  copy_.assign(line);
  copy_.resize(line.size() + kPadding, ' ');
  return parse(std::string_view(copy_.data(), line.size()), fallbackSession, clock);
}

}  // namespace zarnivel
