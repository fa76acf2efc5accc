#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/uuid.h"

namespace zarnivel {

// The largest settings file that is read, in bytes; a larger one is unusable.
inline constexpr size_t kSettingsFileLimit = 1024 * 1024;

// Assigns records whose project path contains `pathContains` (ignoring case)
// to `client`.
struct ClientRule {
  Uuid id;
  std::string client;
  std::string pathContains;
  friend bool operator==(const ClientRule&, const ClientRule&) = default;
};

// The user's persistent choices.
struct Settings {
  std::vector<ClientRule> clientRules;
  double markupPercent = 0;
  int64_t weeklyResetWeekday = 0;  // 0 (or below): rolling week; 1 = Sunday … 7 = Saturday
  int64_t weeklyResetHour = 0;
  std::optional<double> windowBudget;
  std::optional<double> weeklyBudget;
  std::vector<double> alertLevels{0.7, 0.9};
  std::string menuShows = "today";  // "today", "window" or "week"; anything else means "today"
  // Whether Claude Code's own readings of the limits set the budgets and the
  // periods; off ignores them.
  bool calibrateFromClaudeCode = true;
  // When each budget was last set: the time of the reading it came from, or
  // the moment of a calibration by hand. Absent before the first one.
  std::optional<double> windowCalibratedAt;
  std::optional<double> weeklyCalibratedAt;
  // The folder a sync tool shares with the user's other computers; absent: no sharing.
  std::optional<std::string> shareFolder;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Decodes the settings file's text. Absent when any part fails: not JSON (or
// not UTF-8), not an object, a required key missing, a value of the wrong type,
// an id that is not a UUID. Booleans are not numbers. The weekly reset's
// weekday and hour take integers in the signed 64-bit range and also numbers
// written with a fraction or exponent whose value is such an integer (2.0,
// 9223372036854775807.0, 40e-1), decided exactly on the digits; not 2.5, and
// not -9223372036854775809. Budgets may be missing or null.
// "calibrateFromClaudeCode" (a boolean, true when missing) and the two
// calibration times (numbers, absent when missing or null) are optional.
// Keys not listed are ignored. Never throws.
std::optional<Settings> decodeSettings(std::string_view json);

// Compact JSON with absent budgets and calibration times left out, and
// "calibrateFromClaudeCode" written only when false; ids in upper case; absent when a
// number has no JSON form (infinite or not a number).
std::optional<std::string> encodeSettings(const Settings& settings);

// The settings file `settings.json` in one folder. Used on one thread; never
// throws.
class SettingsFile {
 public:
  // Replaces a whole file; false when it was not written. The real one is
  // writeFileAtomically; tests pass one that fails.
  using Writer = std::function<bool(const std::string& path, std::string_view contents)>;

  // Creates `folder` with any missing parents (a failure is ignored), unless
  // `createFolder` is false.
  explicit SettingsFile(std::string folder, bool createFolder = true);
  SettingsFile(std::string folder, Writer writer, bool createFolder = true);

  const std::string& path() const { return path_; }

  // The stored settings, or the defaults when the file is missing or unusable.
  // Only a regular file of at most kSettingsFileLimit bytes is read; anything
  // else at the path (a FIFO, a device, a folder, a larger file) is unusable
  // and never waited for. A file that exists but is unusable is remembered, so that the first save
  // keeps it as "settings.json.unreadable" before replacing it.
  Settings load();

  // Writes the whole record atomically; false when it was not written (the old
  // file is then left whole). The first save after a load that found an
  // unusable file first renames that file to "settings.json.unreadable"
  // (replacing an older one); when that rename fails nothing is written.
  bool save(const Settings& settings);

 private:
  std::string path_;
  Writer writer_;
  bool keepUnusableOnSave_ = false;
};

}  // namespace zarnivel
