#include "core/history/key_migration.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/platform/clock.h"
#include "core/scan/line_key.h"
#include "core/scan/line_parser.h"

namespace zarnivel::key_migration {

namespace {

// The random keys' form as a GLOB pattern, for the ledger to select by;
// isRandomLineKey decides.
std::string pattern() {
  const auto any = [](size_t n) { return std::string(n, '?'); };
  return any(8) + "-" + any(4) + "-4" + any(3) + "-[89AB]" + any(3) + "-" + any(12) + "|*";
}
constexpr size_t kUuidLength = 36;

bool upperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// What tells a line without a message id from the others of its log, as its
// record keeps it.
std::string fieldsOf(std::string_view requestId, std::string_view session, Instant date,
                     const Tokens& tokens) {
  std::string fields(requestId);
  fields += '\0';
  fields += session;
  fields += '\0';
  auto add = [&](const auto& value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    fields.append(bytes, sizeof value);
  };
  add(date);
  add(tokens.input);
  add(tokens.output);
  add(tokens.write5m);
  add(tokens.write1h);
  add(tokens.cacheRead);
  return fields;
}

struct DigestHash {
  size_t operator()(const LineDigest& d) const noexcept { return d.hash ^ (d.length * 31); }
};

// The stable keys of the log's lines without a message id, by their fields,
// each list in file order, as the scanner keys them: complete lines only, each
// counted in the occurrences of its bytes. Absent when the log cannot be read.
std::optional<std::unordered_map<std::string, std::vector<std::string>>> stableKeys(
    const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  name = name.substr(0, name.rfind('.'));
  LineParser parser;
  std::unordered_map<LineDigest, uint64_t, DigestHash> occurrences;
  std::unordered_map<std::string, std::vector<std::string>> keys;
  std::string line;
  std::string key;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // no line feed: not a whole line yet
    if (line.size() > LineParser::kLongestLine) continue;
    std::optional<LineEvent> event = parser.parseCopy(line, name, SystemClock::instance());
    if (!event || event->kind != LineEvent::Kind::Usage || event->messageId) continue;
    lineKey(event->line, occurrences[event->line]++, key);
    keys[fieldsOf(event->requestId, event->session, event->date, event->tokens)].push_back(key);
  }
  if (in.bad()) return std::nullopt;
  return keys;
}

}  // namespace

bool isRandomLineKey(std::string_view key) {
  if (key.size() <= kUuidLength || key[kUuidLength] != '|') return false;
  for (size_t i = 0; i < kUuidLength; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? key[i] != '-' : !upperHex(key[i])) return false;
  }
  // Version 4, the variant of RFC 4122.
  return key[14] == '4' && (key[19] == '8' || key[19] == '9' || key[19] == 'A' || key[19] == 'B');
}

bool run(Ledger& ledger) {
  const std::optional<bool> done = ledger.changeDone(kChange);
  if (!done) return false;
  if (*done || ledger.absent()) return true;
  if (ledger.readOnly()) return false;
  std::optional<std::vector<LedgerKeyedRow>> rows = ledger.rowsWithKeysLike(pattern());
  if (!rows) return false;

  // Per log, its rows in row order: the same lines in the same order.
  std::map<std::string, std::vector<const LedgerKeyedRow*>> byLog;
  for (const LedgerKeyedRow& row : *rows) {
    if (isRandomLineKey(row.key)) byLog[row.path].push_back(&row);
  }
  std::vector<LedgerRekey> changes;
  for (const auto& [path, logRows] : byLog) {
    std::optional<std::unordered_map<std::string, std::vector<std::string>>> keys =
        stableKeys(path);
    if (!keys) continue;  // the log is gone: its rows stay as they are
    std::unordered_map<std::string, size_t> taken;
    for (const LedgerKeyedRow* row : logRows) {
      const std::string_view requestId = std::string_view(row->key).substr(kUuidLength + 1);
      const std::string fields = fieldsOf(requestId, row->session, row->date, row->tokens);
      auto found = keys->find(fields);
      if (found == keys->end()) continue;  // no such line: left as it is
      // More rows than lines of these fields: the others repeat a line whose
      // stable key is held by then, and are dropped.
      size_t& next = taken[fields];
      const std::string& key = found->second[std::min(next, found->second.size() - 1)];
      ++next;
      changes.push_back({row->id, row->key, key});
    }
  }
  return ledger.rekey(changes, kChange);
}

}  // namespace zarnivel::key_migration
