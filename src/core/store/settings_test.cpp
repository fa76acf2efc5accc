/*
 * Tests the settings codec and the settings file. `decodeSettings` turns JSON text into a
 * `Settings` or nullopt, rejecting the whole file on any bad field, and `encodeSettings` writes
 * compact text or nullopt when a number is not finite. `SettingsFile` loads from a folder it
 * creates and saves by an atomic write. On the first save after an unusable load, it moves the
 * unusable entry aside under a free `.unreadable` name. `fullDocument` and `fullSettings` are the
 * JSON and struct forms of the same settings, and `SettingsFolder` gives each test a fresh
 * temporary folder whose entries it can list.
 */
#include "core/store/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/platform/atomic_file.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// These ids are the two in `fullDocument`, parsed from upper-case text; the dereference relies on
// both parses succeeding.
const Uuid kFirstId = *Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
const Uuid kSecondId = *Uuid::parse("F47AC10B-58CC-4372-A567-0E02B2C3D479");

// Every key present, two rules, both budgets.
json fullDocument() {
  return json::parse(R"({
    "clientRules": [
      {"id": "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "client": "Acme", "pathContains": "acme"},
      {"id": "F47AC10B-58CC-4372-A567-0E02B2C3D479", "client": "Beta", "pathContains": "/beta/"}
    ],
    "markupPercent": 15.5,
    "weeklyResetWeekday": 2,
    "weeklyResetHour": 9,
    "windowBudget": 12.25,
    "weeklyBudget": 140,
    "alertLevels": [0.5, 0.75, 1],
    "menuShows": "week",
    "calibrateFromClaudeCode": false,
    "windowCalibratedAt": 1765800000,
    "weeklyCalibratedAt": 1765700000.5
  })");
}

// The struct twin of `fullDocument`, field for key; `ReadsEveryField` and the `SettingsFile` tests
// compare loads against it, so a change to one must be made to the other.
Settings fullSettings() {
  Settings settings;
  settings.clientRules = {{kFirstId, "Acme", "acme"}, {kSecondId, "Beta", "/beta/"}};
  settings.markupPercent = 15.5;
  settings.weeklyResetWeekday = 2;
  settings.weeklyResetHour = 9;
  settings.windowBudget = 12.25;
  settings.weeklyBudget = 140;
  settings.alertLevels = {0.5, 0.75, 1};
  settings.menuShows = "week";
  settings.calibrateFromClaudeCode = false;
  settings.windowCalibratedAt = 1765800000;
  settings.weeklyCalibratedAt = 1765700000.5;
  return settings;
}

// Reads the file as raw bytes; a path that cannot be opened gives an empty string rather than an
// error.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates and writes bytes unchanged, with no newline added; a failed write is not reported.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DecodeSettings, ReadsEveryField) {
  EXPECT_EQ(decodeSettings(fullDocument().dump()), fullSettings());
}

TEST(DecodeSettings, AcceptsWhatOtherWritersProduce) {
  // Escaped slashes, a lower-case id, extra keys, one budget missing and one
  // null, the weekday and hour written as 5.0 and 0.0, a weekday below 1 and a
  // menu figure the program does not know: all kept as stored.
  auto settings = decodeSettings(R"({"menuShows":"month","alertLevels":[],"extra":{"a":[1]},
      "weeklyBudget":null,"weeklyResetHour":0.0,"weeklyResetWeekday":-3,"markupPercent":5.0,
      "clientRules":[{"pathContains":"src\/work","client":"Caf\u00e9","extra":true,
                      "id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"}]})");
  ASSERT_TRUE(settings.has_value());
  // Fields not set here stay at their defaults: `windowBudget` because its key is missing,
  // `weeklyBudget` because it is null, and the calibration flag and times because they are absent.
  Settings expected;
  expected.clientRules = {{kFirstId, "Café", "src/work"}};
  expected.markupPercent = 5;
  expected.weeklyResetWeekday = -3;
  expected.weeklyResetHour = 0;
  expected.alertLevels = {};
  expected.menuShows = "month";
  EXPECT_EQ(*settings, expected);
}

// The weekday must be a whole value that fits int64, in any JSON spelling. For example,
// `922337203685477580.7e1` is exactly int64 max and is kept. `9223372036854775806.5` has a
// fraction, `9.3e18` is past max and `1e400` overflows a double, so each rejects the file.
TEST(DecodeSettings, WholeNumbers) {
  struct Case {
    const char* text;
    std::optional<int64_t> weekday;
  } cases[] = {
      {"4", 4},
      {"4.0", 4},
      {"-3", -3},
      {"-0.0", 0},
      {"4e0", 4},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"9223372036854775807.0", std::numeric_limits<int64_t>::max()},
      {"922337203685477580.7e1", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808.000", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::nullopt},
      {"-9223372036854775809.0", std::nullopt},
      {"9223372036854775806.5", std::nullopt},
      {"40e-1", 4},
      {"0.04e2", 4},
      {"1e400", std::nullopt},
      {"-0", 0},
      {"9.3e18", std::nullopt},
      {"2.5", std::nullopt},
      {"1e-7", std::nullopt},
  };
  for (const Case& c : cases) {
    // The number's text is spliced in as written: 9223372036854775807.0 must not
    // pass through a double on its way into the file.
    json document = fullDocument();
    // A string placeholder dumps as `"@"` (three characters with quotes), which occurs nowhere
    // else in the document, so the replace below swaps exactly it for the raw number text.
    document["weeklyResetWeekday"] = "@";
    std::string text = document.dump();
    text.replace(text.find("\"@\""), 3, c.text);
    auto settings = decodeSettings(text);
    if (c.weekday) {
      ASSERT_TRUE(settings.has_value()) << c.text;
      EXPECT_EQ(settings->weeklyResetWeekday, *c.weekday) << c.text;
    } else {
      EXPECT_EQ(settings, std::nullopt) << c.text;
    }
  }
}

// The six top-level keys and the three keys of a rule are required; budgets, `shareFolder`, the
// calibration flag and times may be missing. Erasing from rule 1 shows that one bad later rule
// rejects the whole file.
TEST(DecodeSettings, MissingRequiredKeyDisregardsTheFile) {
  for (const char* key : {"clientRules", "markupPercent", "weeklyResetWeekday", "weeklyResetHour",
                          "alertLevels", "menuShows"}) {
    json document = fullDocument();
    document.erase(key);
    EXPECT_EQ(decodeSettings(document.dump()), std::nullopt) << key;
  }
  for (const char* key : {"id", "client", "pathContains"}) {
    json document = fullDocument();
    document["clientRules"][1].erase(key);
    EXPECT_EQ(decodeSettings(document.dump()), std::nullopt) << "rule " << key;
  }
}

// Each case overwrites one value through a JSON pointer. `/shareFolder` is not in `fullDocument`,
// so those cases add it, showing that an optional key must have the right type when present. A
// required key set to null is rejected, unlike a null budget.
TEST(DecodeSettings, WrongTypeDisregardsTheFile) {
  struct Case {
    const char* pointer;
    const char* value;
  } cases[] = {
      {"/clientRules", "{}"},
      {"/clientRules", "null"},
      {"/clientRules/0", "\"acme\""},
      {"/markupPercent", "\"15\""},
      {"/markupPercent", "true"},
      {"/markupPercent", "null"},
      {"/weeklyResetWeekday", "\"2\""},
      {"/weeklyResetWeekday", "false"},
      {"/weeklyResetHour", "null"},
      {"/windowBudget", "\"12\""},
      {"/weeklyBudget", "true"},
      {"/weeklyBudget", "[140]"},
      {"/alertLevels", "0.7"},
      {"/alertLevels", "[0.7, \"0.9\"]"},
      {"/alertLevels", "[0.7, null]"},
      {"/alertLevels", "[true]"},
      {"/menuShows", "1"},
      {"/menuShows", "null"},
      {"/clientRules/1/id", "42"},
      {"/clientRules/1/client", "null"},
      {"/clientRules/1/pathContains", "[]"},
      {"/shareFolder", "42"},
      {"/shareFolder", "[\"/home/ann/Sync\"]"},
      {"/calibrateFromClaudeCode", "1"},
      {"/calibrateFromClaudeCode", "null"},
      {"/windowCalibratedAt", "\"1765800000\""},
      {"/weeklyCalibratedAt", "false"},
  };
  for (const Case& c : cases) {
    json document = fullDocument();
    document[json::json_pointer(c.pointer)] = json::parse(c.value);
    EXPECT_EQ(decodeSettings(document.dump()), std::nullopt) << c.pointer << " = " << c.value;
  }
}

// The bad rule goes between two good ones, so rejection does not depend on its position. Braces,
// missing hyphens, a non-hex digit and an empty id all fail.
TEST(DecodeSettings, OneBadIdAmongGoodOnesDisregardsTheFile) {
  for (const char* id :
       {"not-a-uuid", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", "6BA7B8109DAD11D180B400C04FD430C8",
        "6BA7B810-9DAD-11D1-80B4-00C04FD430CG", ""}) {
    json document = fullDocument();
    document["clientRules"].insert(document["clientRules"].begin() + 1,
                                   {{"id", id}, {"client", "Gamma"}, {"pathContains", "g"}});
    EXPECT_EQ(decodeSettings(document.dump()), std::nullopt) << id;
  }
}

// `truncated` cuts the text at half its length. `badUtf8` puts a lead byte before a
// non-continuation byte, so the text is no longer valid UTF-8.
TEST(DecodeSettings, TextThatIsNotASettingsObject) {
  std::string truncated = fullDocument().dump();
  truncated.resize(truncated.size() / 2);
  std::string badUtf8 = fullDocument().dump();
  badUtf8.replace(badUtf8.find("Acme"), 1, "\xC3\x28");
  for (const std::string& text :
       {std::string(), std::string("{}"), std::string("[]"), std::string("null"), std::string("42"),
        std::string("settings"), truncated, badUtf8, fullDocument().dump() + "x",
        std::string("[") + fullDocument().dump() + "]"}) {
    EXPECT_EQ(decodeSettings(text), std::nullopt) << text;
  }
}

// `0.1 + 0.2` is 0.30000000000000004, which reads back equal only if all 17 significant digits are
// written. The int64 extremes, a denormal-free tiny level, an empty `menuShows` and a random id
// also must survive the trip.
TEST(EncodeSettings, RoundTrips) {
  Settings odd = fullSettings();
  odd.clientRules.push_back({Uuid::random(), "Quote \" and \\ and \n", "日本/プロジェクト"});
  odd.markupPercent = 0.1 + 0.2;  // needs every digit to read back
  odd.weeklyResetWeekday = std::numeric_limits<int64_t>::min();
  odd.weeklyResetHour = std::numeric_limits<int64_t>::max();
  odd.alertLevels = {1e-300, 0, -0.5};
  odd.menuShows = "";
  odd.shareFolder = "/home/ann/Sync \u00e9";
  for (const Settings& settings : {Settings{}, fullSettings(), odd}) {
    auto text = encodeSettings(settings);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(decodeSettings(*text), settings) << *text;
  }
}

// Ids come out upper case, a double keeps a decimal point (`0.0`) while integers do not, unknown
// keys are dropped, absent budgets are omitted, and keys follow a fixed order.
TEST(EncodeSettings, CompactWithUpperCaseIdsAndNoAbsentBudgets) {
  auto lower = decodeSettings(R"({"clientRules":[{"id":"f47ac10b-58cc-4372-a567-0e02b2c3d479",
      "client":"Beta","pathContains":"b"}],"markupPercent":0,"weeklyResetWeekday":0,
      "weeklyResetHour":0,"alertLevels":[0.7,0.9],"menuShows":"today","unknown":1})");
  ASSERT_TRUE(lower.has_value());
  auto text = encodeSettings(*lower);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"clientRules":[{"id":"F47AC10B-58CC-4372-A567-0E02B2C3D479","client":"Beta",)"
            R"("pathContains":"b"}],"markupPercent":0.0,"weeklyResetWeekday":0,)"
            R"("weeklyResetHour":0,"alertLevels":[0.7,0.9],"menuShows":"today"})");

  // Default settings encode to just the six required keys.
  json defaults = json::parse(*encodeSettings(Settings{}));
  EXPECT_EQ(defaults.size(), 6u);
  EXPECT_EQ(defaults["clientRules"], json::array());
  EXPECT_FALSE(defaults.contains("windowBudget"));
  EXPECT_FALSE(defaults.contains("weeklyBudget"));
}

// Each setting has one non-finite value in a different field; JSON has no spelling for infinity or
// NaN, so encoding fails.
TEST(EncodeSettings, NonFiniteNumberFails) {
  double inf = std::numeric_limits<double>::infinity();
  double nan = std::numeric_limits<double>::quiet_NaN();
  Settings markup, window, week, level;
  markup.markupPercent = nan;
  window.windowBudget = inf;
  week.weeklyBudget = -inf;
  level.alertLevels = {0.7, nan};
  for (const Settings& settings : {markup, window, week, level}) {
    EXPECT_EQ(encodeSettings(settings), std::nullopt);
  }
}

// A folder with a settings file in it; `file` is the settings path.
struct SettingsFolder {
  TempDir root;
  std::string folder = root.path() + "/config/Zarnivel";
  std::string file = folder + "/settings.json";
  std::string kept = file + ".unreadable";

  // Sorted so comparisons do not depend on directory order; throws if `folder` is missing.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) {
      result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
  }
};

using Names = std::vector<std::string>;

// Constructing the file creates the folder, but loading with no file writes nothing; only a save
// creates `settings.json`.
TEST(SettingsFile, NoFileGivesDefaultsAndCreatesOnlyTheFolder) {
  SettingsFolder dir;
  SettingsFile file(dir.folder);
  EXPECT_EQ(file.path(), dir.file);
  EXPECT_TRUE(fs::is_directory(dir.folder));
  EXPECT_EQ(file.load(), Settings{});
  EXPECT_EQ(dir.names(), Names{});

  ASSERT_TRUE(file.save(fullSettings()));
  EXPECT_EQ(dir.names(), Names{"settings.json"});
  EXPECT_EQ(SettingsFile(dir.folder).load(), fullSettings());
}

// The stored file is indented and has an extra key. After a save the file is exactly the encoder's
// output, and no temporary file is left in the folder.
TEST(SettingsFile, SaveReplacesTheWholeFile) {
  SettingsFolder dir;
  SettingsFile file(dir.folder);
  json stored = fullDocument();
  stored["extra"] = "gone after the next save";
  writeText(dir.file, stored.dump(2));
  Settings settings = file.load();
  EXPECT_EQ(settings, fullSettings());

  settings.clientRules.clear();
  settings.windowBudget.reset();
  ASSERT_TRUE(file.save(settings));
  EXPECT_EQ(readText(dir.file), *encodeSettings(settings));
  EXPECT_EQ(dir.names(), Names{"settings.json"});
}

// Every `write` call fails with `ENOSPC`, so the atomic write must leave the old bytes and no
// stray temporary file behind.
TEST(SettingsFile, FailedWriteLeavesTheOldFileWhole) {
  SettingsFolder dir;
  AtomicWriteOps failingWrite = AtomicWriteOps::system();
  failingWrite.write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  SettingsFile file(dir.folder, [&](const std::string& path, std::string_view contents) {
    return writeFileAtomically(path, contents, failingWrite);
  });
  std::string old = *encodeSettings(fullSettings());
  writeText(dir.file, old);
  ASSERT_EQ(file.load(), fullSettings());

  EXPECT_FALSE(file.save(Settings{}));
  EXPECT_EQ(readText(dir.file), old);
  EXPECT_EQ(dir.names(), Names{"settings.json"});

  // The default writer is used here; encoding fails before anything is written.
  Settings unencodable;
  unencodable.windowBudget = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(SettingsFile(dir.folder).save(unencodable));
  EXPECT_EQ(readText(dir.file), old);
}

// Three unusable contents: cut-off JSON, a missing required key and an empty file. Because
// `.unreadable` is already taken, the unusable file must land at `.unreadable.2`.
TEST(SettingsFile, UnusableFileIsKeptBesideOnTheFirstSave) {
  json missingKey = fullDocument();
  missingKey.erase("alertLevels");
  for (const std::string& unusable :
       {std::string("{\"clientRules\": [tru"), missingKey.dump(), std::string()}) {
    SettingsFolder dir;
    SettingsFile file(dir.folder);
    writeText(dir.file, unusable);
    writeText(dir.kept, "an older kept file");
    EXPECT_EQ(file.load(), Settings{});
    EXPECT_EQ(readText(dir.file), unusable);  // loading changes nothing

    ASSERT_TRUE(file.save(fullSettings()));
    EXPECT_EQ(readText(dir.kept), "an older kept file") << "never replaced";
    EXPECT_EQ(readText(dir.kept + ".2"), unusable);
    EXPECT_EQ(readText(dir.file), *encodeSettings(fullSettings()));

    // Later saves leave the kept files alone.
    ASSERT_TRUE(file.save(Settings{}));
    EXPECT_EQ(readText(dir.kept + ".2"), unusable);
    EXPECT_EQ(dir.names(),
              (Names{"settings.json", "settings.json.unreadable", "settings.json.unreadable.2"}));
  }
}

// A settings path that is not a regular file of reasonable size never blocks
// the start or fills memory: it is unusable, and kept aside on the first save.
TEST(SettingsFile, OnlyARegularFileOfBoundedSizeIsRead) {
  // `padded` is exactly `kSettingsFileLimit` bytes, the document plus trailing spaces; one more
  // space puts it past the limit. This relies on the dump being no longer than the limit.
  const std::string padded =
      fullDocument().dump() + std::string(kSettingsFileLimit - fullDocument().dump().size(), ' ');
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool usable;
  } cases[] = {
      {"a file at the size limit", [&](const std::string& path) { writeText(path, padded); }, true},
      {"a file past the size limit",
       [&](const std::string& path) { writeText(path, padded + " "); }, false},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       false},
      {"a link to /dev/zero",
       [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, false},
      {"a folder", [](const std::string& path) { fs::create_directory(path); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFolder dir;
    SettingsFile file(dir.folder);
    c.make(dir.file);
    // Loading runs on another thread with a 10-second wait, so an open that blocks on the FIFO
    // fails the test instead of hanging it.
    auto loading = std::async(std::launch::async, [&] { return file.load(); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Release a reader stuck on the FIFO before failing.
      const int writer = ::open(dir.file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      loading.wait();
      ADD_FAILURE() << "loading blocked";
      continue;
    }
    // Every unusable kind loads as defaults, and the save then moves that entry aside, whether it
    // is a FIFO, a link or a folder.
    EXPECT_EQ(loading.get(), c.usable ? fullSettings() : Settings{});
    ASSERT_TRUE(file.save(Settings{}));
    EXPECT_EQ(dir.names(), (c.usable ? Names{"settings.json"}
                                     : Names{"settings.json", "settings.json.unreadable"}));
  }
}

// A file that loaded fine is simply replaced; nothing is set aside.
TEST(SettingsFile, UsableFileIsNotKept) {
  SettingsFolder dir;
  SettingsFile file(dir.folder);
  writeText(dir.file, fullDocument().dump());
  file.load();
  ASSERT_TRUE(file.save(Settings{}));
  EXPECT_EQ(dir.names(), Names{"settings.json"});
}

// The occupied `.unreadable` folder is left in place with its content, and the corrupt file goes
// to the next name, `.2`.
TEST(SettingsFile, AKeptNameTakenByAnythingIsPassedOver) {
  SettingsFolder dir;
  // A folder with something in it cannot be replaced by a rename.
  fs::create_directories(dir.kept + "/inside");
  writeText(dir.file, "corrupt");
  SettingsFile file(dir.folder);
  EXPECT_EQ(file.load(), Settings{});
  ASSERT_TRUE(file.save(fullSettings()));
  EXPECT_TRUE(fs::is_directory(dir.kept + "/inside"));
  EXPECT_EQ(readText(dir.kept + ".2"), "corrupt");
  EXPECT_EQ(readText(dir.file), *encodeSettings(fullSettings()));
}

}  // namespace
}  // namespace zarnivel
