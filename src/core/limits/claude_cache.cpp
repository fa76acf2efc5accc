/*
 * Reads Claude Code's cached limit percentages from its state files. read() walks candidateFiles()
 * in order, skipping anything that is not a regular file or is larger than kFileLimit, and loads
 * each file into a padded buffer. parsePadded() then uses the simdjson on-demand parser to find
 * only the cachedUsageUtilization value and takes that value's raw text. decode() parses that
 * small text with nlohmann::json, and entry() turns each period's object into a checked
 * LimitReading. parse() follows the same path for text already in memory. stampOf() and stamps()
 * give path, nanosecond modification time, size and inode, so a caller can compare stamps and skip
 * rereading an unchanged file.
 */
#include "core/limits/claude_cache.h"

#include <simdjson.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace zarnivel::claude_cache {

namespace {

using nlohmann::json;

constexpr std::string_view kKey = "cachedUsageUtilization";

// Gives nothing when the period's member is absent or not an object, when its utilization is not a
// number, or when resets_at is missing. The reading's takenAt and seenAt both start at `takenAt`.
std::optional<LimitReading> entry(const json& utilization, const char* name, LimitPeriod period,
                                  Instant takenAt) {
  auto found = utilization.find(name);
  if (found == utilization.end() || !found->is_object()) return std::nullopt;
  auto percent = found->find("utilization");
  auto reset = found->find("resets_at");
  if (percent == found->end() || !percent->is_number() || reset == found->end())
    return std::nullopt;
  std::optional<Instant> resetsAt;
  // A string reset goes through parseResetText and a number is taken as epoch seconds; any other
  // type, such as null, leaves resetsAt empty and drops the entry.
  if (reset->is_string()) resetsAt = parseResetText(reset->get_ref<const std::string&>());
  if (reset->is_number()) resetsAt = reset->get<double>();
  if (!resetsAt) return std::nullopt;
  // Passing the reset lets checkedPercent drop a percentage equal to it: utilization 1787626799
  // with resets_at 1787626799 yields nothing.
  std::optional<double> checked = checkedPercent(percent->get<double>(), *resetsAt);
  if (!checked) return std::nullopt;
  return LimitReading{period, *checked, *resetsAt, takenAt, takenAt, LimitSource::Cache};
}

std::vector<LimitReading> decode(std::string_view raw, Instant fileTime) {
  // With exceptions off, bad text gives a discarded value instead of throwing, so a malformed key
  // yields an empty result.
  json cache = json::parse(raw, nullptr, false);
  if (cache.is_discarded() || !cache.is_object()) return {};
  Instant takenAt = fileTime;
  // fetchedAtMs is in milliseconds: 1787522765060 becomes 1787522765.060 seconds. A value that is
  // not finite or not above zero keeps the file's time.
  if (auto fetched = cache.find("fetchedAtMs"); fetched != cache.end() && fetched->is_number()) {
    const double ms = fetched->get<double>();
    if (std::isfinite(ms) && ms > 0) takenAt = ms / 1000;
  }
  auto utilization = cache.find("utilization");
  if (utilization == cache.end() || !utilization->is_object()) return {};
  std::vector<LimitReading> readings;
  // Each period is decoded on its own, so a bad five_hour entry still leaves a valid seven_day
  // reading.
  if (auto r = entry(*utilization, "five_hour", LimitPeriod::Window, takenAt))
    readings.push_back(*r);
  if (auto r = entry(*utilization, "seven_day", LimitPeriod::Week, takenAt)) readings.push_back(*r);
  return readings;
}

// Finds the key with the on-demand parser, which skips every other value
// without building it, and decodes only the key's own small text.
std::vector<LimitReading> parsePadded(const simdjson::padded_string& text, Instant fileTime) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  // Any failure (not JSON, top level not an object, key absent) ends the search with no readings.
  if (parser.iterate(text).get(document) != simdjson::SUCCESS) return {};
  simdjson::ondemand::object root;
  if (document.get_object().get(root) != simdjson::SUCCESS) return {};
  simdjson::ondemand::value value;
  // The unordered search finds the key wherever it sits among the top-level members, even after
  // megabytes of other values.
  if (root.find_field_unordered(kKey).get(value) != simdjson::SUCCESS) return {};
  std::string_view raw;
  // The raw text is a view of just the key's value; a null value arrives as "null", which decode()
  // rejects because it is not an object.
  if (simdjson::to_json_string(value).get(raw) != simdjson::SUCCESS) return {};
  return decode(raw, fileTime);
}

// stat() follows symbolic links, so a link to a regular file counts, while a folder or a missing
// path does not.
bool statFile(const std::string& path, struct stat& status) {
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::vector<LimitReading> parse(std::string_view text, Instant fileTime) {
  try {
    // Copying into a padded_string supplies the padding simdjson needs, which is why callers of
    // parse() need none; the copy can throw only on allocation.
    simdjson::padded_string padded(text);
    return parsePadded(padded, fileTime);
  } catch (...) {  // allocation failure
    return {};
  }
}

std::vector<std::string> candidateFiles(const Paths& paths) {
  std::vector<std::string> files;
  // Config folders come first, then the two home locations; an empty home adds neither.
  for (const std::string& folder : paths.claudeConfigDirs)
    files.push_back(folder + "/.claude.json");
  if (!paths.home.empty()) {
    files.push_back(paths.home + "/.claude.json");
    files.push_back(paths.home + "/.claude/.claude.json");
  }
  return files;
}

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat status {};
  if (!statFile(path, status)) return std::nullopt;
  // Modification time as nanoseconds: 5 s and 20 ns give 5000000020.
  return FileStamp{
      path, static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
      static_cast<int64_t>(status.st_size), static_cast<uint64_t>(status.st_ino)};
}

std::vector<FileStamp> stamps(const Paths& paths) {
  std::vector<FileStamp> found;
  for (const std::string& path : candidateFiles(paths)) {
    if (auto stamp = stampOf(path)) found.push_back(std::move(*stamp));
  }
  return found;
}

std::vector<LimitReading> read(const Paths& paths) {
  std::vector<LimitReading> readings;
  for (const std::string& path : candidateFiles(paths)) {
    struct stat status {};
    if (!statFile(path, status)) continue;
    // The size from stat() is checked before loading, so an oversized file is never read into
    // memory.
    if (static_cast<uint64_t>(status.st_size) > kFileLimit) continue;
    // An allocation failure for one file skips only that file; readings already gathered from
    // earlier files are kept.
    try {
      simdjson::padded_string text;
      if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) continue;
      // fileTime is fractional epoch seconds from the same stat() and is used only when
      // fetchedAtMs is missing.
      const Instant fileTime =
          static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
      for (const LimitReading& reading : parsePadded(text, fileTime))
        readings.push_back(reading);
    } catch (...) {  // allocation failure
    }
  }
  return readings;
}

}  // namespace zarnivel::claude_cache
