/*
 * Encodes and decodes the lines of a share segment: a header line and usage-record lines, each one
 * flat JSON object led by the format version "v". The file names encode a write time and sequence
 * number. Decoding streams a line through nlohmann's SAX interface into FlatObject, which rejects
 * nesting, arrays, binary values and repeated keys. The typed accessors then pull out fields, and
 * range checks reject bad values. A version above kFormatVersion is reported apart from a
 * malformed line, so callers can tell a newer writer from corruption.
 */
#include "core/share/segment.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <variant>

#include "core/platform/civil_date.h"

namespace zarnivel::share {

namespace {

using nlohmann::json;

// Longest accepted key string in bytes.
constexpr size_t kKeyLimit = 1024;
// Longest accepted model, project or session string in bytes.
constexpr size_t kTextLimit = 4096;
constexpr double kCostLimit = 1e9;
// A record date must lie in [kFirstInstant, kEndInstant): years 1 through 9999, the dates a
// four-digit year can show.
constexpr Instant kFirstInstant = -62'135'596'800.0;  // 0001-01-01T00:00:00Z
constexpr Instant kEndInstant = 253'402'300'800.0;    // 10000-01-01T00:00:00Z

// The members of one flat object: no nested object or array, no member named
// twice. Anything else fails the parse.
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>;

// SAX handler in which any false return stops sax_parse, which then returns false. depth_ counts
// open objects, and only depth 1 may hold values.
class FlatObject {
 public:
  std::map<std::string, Value, std::less<>> members;

  bool null() { return put(std::monostate{}); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(int64_t{value}); }
  bool number_unsigned(json::number_unsigned_t value) { return put(uint64_t{value}); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t&) { return false; }
  // The outer object takes depth 0 to 1 and succeeds; a nested object finds depth already 1 and
  // fails.
  bool start_object(std::size_t) { return depth_++ == 0; }
  bool end_object() { return --depth_ == 0; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  // A key already stored fails the parse; otherwise it waits in key_ until its value arrives in
  // put.
  bool key(json::string_t& value) {
    if (members.count(value) != 0) return false;
    key_ = std::move(value);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool put(Value value) {
    if (depth_ != 1) return false;
    members.emplace(std::move(key_), std::move(value));
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

// Over-long lines are refused before any parsing work.
std::optional<FlatObject> parseFlat(std::string_view line) {
  if (line.size() > kLineLimit) return std::nullopt;
  try {
    FlatObject object;
    if (!json::sax_parse(line.begin(), line.end(), &object)) return std::nullopt;
    return object;
  } catch (...) {  // allocation failure
    return std::nullopt;
  }
}

const Value* find(const FlatObject& object, std::string_view key) {
  auto found = object.members.find(key);
  return found == object.members.end() ? nullptr : &found->second;
}

// Only JSON integers: 3.0 parses as a double and is rejected, as is an unsigned above the int64
// maximum. Negatives pass here, and callers check the sign.
std::optional<int64_t> wholeNumber(const Value* value) {
  if (!value) return std::nullopt;
  if (auto* n = std::get_if<int64_t>(value)) return *n;
  if (auto* n = std::get_if<uint64_t>(value)) {
    if (*n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*n);
  }
  return std::nullopt;
}

// Accepts any numeric kind; large integers may round when converted.
std::optional<double> number(const Value* value) {
  if (!value) return std::nullopt;
  if (auto* n = std::get_if<double>(value)) return *n;
  if (auto* n = std::get_if<int64_t>(value)) return static_cast<double>(*n);
  if (auto* n = std::get_if<uint64_t>(value)) return static_cast<double>(*n);
  return std::nullopt;
}

// A string longer than `limit` counts as absent, the same as a missing or non-string member.
const std::string* text(const Value* value, size_t limit) {
  if (!value) return nullptr;
  const std::string* s = std::get_if<std::string>(value);
  return s && s->size() <= limit ? s : nullptr;
}

// The line's version: absent when "v" is missing or not a whole number.
std::optional<int64_t> versionOf(const FlatObject& object) {
  return wholeNumber(find(object, "v"));
}

std::string dump(const nlohmann::ordered_json& document) {
  // Compact output without ASCII escaping, and invalid UTF-8 is replaced instead of throwing.
  // ordered_json keeps insertion order, so "v" comes first.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string encodeHeader(const SegmentHeader& header) {
  nlohmann::ordered_json document;
  document["v"] = kFormatVersion;
  document["computer"] = header.computer;
  document["name"] = header.name;
  document["version"] = header.version;
  return dump(document);
}

std::string encodeRecord(const UsageRecord& record) {
  nlohmann::ordered_json document;
  document["v"] = kFormatVersion;
  document["key"] = record.key.str();
  document["date"] = record.date;
  document["model"] = record.model.str();
  document["input"] = record.tokens.input;
  document["output"] = record.tokens.output;
  document["write5m"] = record.tokens.write5m;
  document["write1h"] = record.tokens.write1h;
  document["cacheRead"] = record.tokens.cacheRead;
  document["cost"] = record.cost;
  document["project"] = record.project.str();
  document["session"] = record.session.str();
  return dump(document);
}

// `later` may be null. It is set only when "v" is a whole number above kFormatVersion, and is
// false on every other failure.
std::optional<SegmentHeader> decodeHeader(std::string_view line, bool* later) {
  if (later) *later = false;
  const std::optional<FlatObject> object = parseFlat(line);
  if (!object) return std::nullopt;
  const std::optional<int64_t> version = versionOf(*object);
  if (!version) return std::nullopt;
  if (*version > kFormatVersion) {
    if (later) *later = true;
    return std::nullopt;
  }
  const std::string* computer = text(find(*object, "computer"), 64);
  const std::string* name = text(find(*object, "name"), 256);
  const std::string* written = text(find(*object, "version"), 64);
  // Older versions fail too: only the current format is read.
  if (*version != kFormatVersion || !computer || !name || !written) return std::nullopt;
  return SegmentHeader{*computer, *name, *written};
}

// `record` is written only when the result is Record; Bad and Later leave it as it was.
LineKind decodeRecord(std::string_view line, UsageRecord& record) {
  const std::optional<FlatObject> object = parseFlat(line);
  if (!object) return LineKind::Bad;
  const std::optional<int64_t> version = versionOf(*object);
  if (!version) return LineKind::Bad;
  if (*version > kFormatVersion) return LineKind::Later;
  if (*version != kFormatVersion) return LineKind::Bad;

  const std::string* key = text(find(*object, "key"), kKeyLimit);
  const std::string* model = text(find(*object, "model"), kTextLimit);
  const std::string* project = text(find(*object, "project"), kTextLimit);
  const std::string* session = text(find(*object, "session"), kTextLimit);
  const std::optional<double> date = number(find(*object, "date"));
  const std::optional<double> cost = number(find(*object, "cost"));
  const std::optional<int64_t> counts[] = {
      wholeNumber(find(*object, "input")),     wholeNumber(find(*object, "output")),
      wholeNumber(find(*object, "write5m")),   wholeNumber(find(*object, "write1h")),
      wholeNumber(find(*object, "cacheRead")),
  };
  // Only the key must be non-empty; model, project and session may be empty strings.
  if (!key || key->empty() || !model || !project || !session || !date || !cost) {
    return LineKind::Bad;
  }
  for (const std::optional<int64_t>& count : counts)
    if (!count || *count < 0) return LineKind::Bad;
  // Written negated so any value outside the range, NaN included, fails.
  if (!(*date >= kFirstInstant && *date < kEndInstant)) return LineKind::Bad;
  if (!(*cost >= 0 && *cost <= kCostLimit)) return LineKind::Bad;

  // Reset first, so members not set below take their defaults.
  record = UsageRecord{};
  record.key = SharedText(*key);
  record.date = *date;
  record.model = SharedText(*model);
  record.tokens = {*counts[0], *counts[1], *counts[2], *counts[3], *counts[4]};
  record.cost = *cost;
  record.project = SharedText(*project);
  record.session = SharedText(*session);
  return LineKind::Record;
}

// For example, written 1738367999.5 with sequence 7 floors to 86399 seconds into 2025-01-31 and
// gives "20250131T235959Z-000007.jsonl". A negative, too large or NaN time becomes 0, which also
// keeps `% 86400` non-negative.
std::string segmentName(Instant written, uint64_t sequence) {
  if (!(written >= 0 && written < kEndInstant)) written = 0;
  const auto seconds = static_cast<int64_t>(std::floor(written));
  const int64_t ofDay = seconds % 86400;
  const auto [year, month, day] = civilFromDays(seconds / 86400);
  char name[80];
  std::snprintf(name, sizeof name, "%04lld%02u%02uT%02d%02d%02dZ-%06llu.jsonl",
                static_cast<long long>(year), month, day, static_cast<int>(ofDay / 3600),
                static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60),
                static_cast<unsigned long long>(sequence));
  return name;
}

std::optional<Instant> segmentTime(std::string_view name) {
  // YYYYMMDDTHHMMSSZ-<digits>.jsonl, nothing before or after.
  constexpr std::string_view kSuffix = ".jsonl";
  // The shortest name is 16 stamp characters, '-', one digit and ".jsonl": 24 bytes.
  if (name.size() < 16 + 1 + 1 + kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view stamp = name.substr(0, 16);
  const std::string_view sequence = name.substr(17, name.size() - 17 - kSuffix.size());
  // At most 19 sequence digits are allowed.
  if (name[16] != '-' || !digits(sequence) || sequence.size() > 19) return std::nullopt;
  if (!digits(stamp.substr(0, 8)) || stamp[8] != 'T' || !digits(stamp.substr(9, 6)) ||
      stamp[15] != 'Z') {
    return std::nullopt;
  }
  auto field = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i)
      value = value * 10 + (stamp[i] - '0');
    return value;
  };
  const int year = field(0, 4), month = field(4, 2), day = field(6, 2);
  const int hour = field(9, 2), minute = field(11, 2), second = field(13, 2);
  // Looser than what segmentName writes: day up to 31 in any month and second 60 both pass.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const int64_t days =
      daysFromCivil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
  // For example, "20250131T235959Z-000007.jsonl" gives the 2025-01-31 day count times 86400 plus
  // 86399, which is 1738367999, the floored second that segmentName wrote.
  return static_cast<Instant>(days * 86400 + hour * 3600 + minute * 60 + second);
}

}  // namespace zarnivel::share
