/*
 * Table-driven tests for the limit readings, the state-file cache parser and reader, the status
 * line feed parser and the limit texts. Each expectation is tagged with its case name, and times
 * are built around kNow with utc().
 */
#include "core/limits/limit_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/limits/claude_cache.h"
#include "core/limits/limits_text.h"
#include "core/limits/status_line_feed.h"
#include "core/platform/calendar.h"
#include "support/local_time.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TempDir;
using testing::utc;

// kWindowReset and kWeekReset are the instants the cache cases' resets_at texts must parse to, so
// parsed times can be compared exactly.
const Instant kNow = utc(2026, 8, 23, 22, 0);  // 22:00 UTC
const Instant kWindowReset = utc(2026, 8, 24, 2, 59, 59);
const Instant kWeekReset = utc(2026, 8, 27, 22, 59, 59);
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CheckedPercent, KeepsPlausiblePercentagesOnly) {
  struct Case {
    const char* name;
    double percent;
    std::optional<double> expected;
  } cases[] = {
      {"whole", 42, 42.0},
      {"fraction", 42.5, 42.5},
      {"zero", 0, 0.0},
      {"hundred", 100, 100.0},
      {"slightly above is clamped", 104.9, 100.0},
      {"105 is clamped", 105, 100.0},
      {"far above", 105.1, std::nullopt},
      {"negative", -1, std::nullopt},
      {"the reset epoch leaked in", 1774020000, std::nullopt},
      {"infinite", kInf, std::nullopt},
      {"not a number", kNaN, std::nullopt},
  };
  // Every case uses the same reset, so only "the reset epoch leaked in" equals it and is refused
  // for that reason.
  for (const Case& c : cases)
    EXPECT_EQ(checkedPercent(c.percent, 1774020000), c.expected) << c.name;
}

// Window limit: kNow + 18060 is still usable and kNow + 18061 is not; the week horizon is 604800 +
// 60, so 120 seconds past seven days fails.
TEST(UsableAt, ResetMustLieAheadWithinThePeriodAndAMinute) {
  struct Case {
    const char* name;
    LimitPeriod period;
    Instant resetsAt;
    bool usable;
  } cases[] = {
      {"window ahead", LimitPeriod::Window, kNow + 3600, true},
      {"window exactly 5 h and a minute ahead", LimitPeriod::Window, kNow + 5 * 3600 + 60, true},
      {"window further ahead", LimitPeriod::Window, kNow + 5 * 3600 + 61, false},
      {"window reset now", LimitPeriod::Window, kNow, false},
      {"window reset passed", LimitPeriod::Window, kNow - 1, false},
      {"week 6 days ahead", LimitPeriod::Week, kNow + 6 * 86400, true},
      {"week 7 days and 2 minutes ahead", LimitPeriod::Week, kNow + 7 * 86400 + 120, false},
      {"reset not a number", LimitPeriod::Week, kNaN, false},
  };
  for (const Case& c : cases) {
    // Percentage and times are fixed so that only period and reset decide each case.
    LimitReading reading{c.period, 10, c.resetsAt, kNow, kNow, LimitSource::Cache};
    EXPECT_EQ(usableAt(reading, kNow), c.usable) << c.name;
  }
}

TEST(CurrentLimits, TakesTheHighestUsableReadingOfEachPeriod) {
  // Two sessions saw different snapshots of one window; a stale window and a
  // reading from too far ahead are not used.
  std::vector<LimitReading> readings = {
      {LimitPeriod::Window, 30, kNow + 3600, kNow - 60, kNow - 60, LimitSource::Cache},
      {LimitPeriod::Window, 42, kNow + 3600, kNow - 120, kNow - 30, LimitSource::StatusLine},
      {LimitPeriod::Window, 90, kNow - 1, kNow - 9000, kNow - 9000, LimitSource::Cache},
      {LimitPeriod::Week, 99, kNow + 8 * 86400, kNow, kNow, LimitSource::StatusLine},
      {LimitPeriod::Week, 15, kNow + 86400, kNow, kNow, LimitSource::Cache},
  };
  // The window takes 42 over 30 at the same reset, and 90 is dropped because its reset has passed.
  // The week's 99 lies eight days ahead, beyond the horizon, so 15 wins.
  CurrentLimits current = currentLimits(readings, kNow);
  ASSERT_TRUE(current.window && current.week);
  EXPECT_EQ(current.window->percent, 42);
  EXPECT_EQ(current.week->percent, 15);
  // Eight days on, every reset has passed or, for the week's 99, equals `now`, which usableAt
  // refuses; nothing is left.
  EXPECT_TRUE(currentLimits(readings, kNow + 8 * 86400).empty());
}

// The cache's text around the key: "{…other keys…, "cachedUsageUtilization": <value>}".
std::string stateFile(const std::string& value) {
  // Other keys surround the value so the test shows they are skipped; only the key's value reaches
  // the decoder.
  return R"({"numStartups": 12, "projects": {"/work": {"history": [{"display": "secret"}]}},
             "cachedUsageUtilization": )" +
         value + R"(, "oauthAccount": {"emailAddress": "a@b.c"}})";
}

TEST(ClaudeCache, ReadsOnlyCheckedEntries) {
  // The 1787522765060 ms of fetchedAtMs divided by 1000.
  const Instant fetched = 1787522765.060;
  // extra_usage and limits are unknown members that decode() never looks up.
  auto cache = [](const std::string& fiveHour, const std::string& sevenDay) {
    return stateFile(R"({"fetchedAtMs": 1787522765060, "utilization": {"five_hour": )" + fiveHour +
                     R"(, "seven_day": )" + sevenDay +
                     R"(, "extra_usage": {"is_enabled": false}, "limits": []}})");
  };
  // A valid week entry in every case lets `count` show whether the window entry was kept.
  const std::string week = R"({"utilization": 75, "resets_at": "2026-08-27T22:59:59Z"})";
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> windowPercent;
    std::optional<Instant> windowReset;
    size_t count;
  } cases[] = {
      {"valid", cache(R"({"utilization": 2, "resets_at": "2026-08-24T02:59:59Z"})", week), 2.0,
       kWindowReset, 2},
      {"fractional reset with offset",
       cache(R"({"utilization": 2, "resets_at": "2026-08-24T04:59:59.000+02:00"})", week), 2.0,
       kWindowReset, 2},
      {"integer reset", cache(R"({"utilization": 7, "resets_at": 1787626799})", week), 7.0,
       1787626799, 2},
      {"null window", cache("null", week), std::nullopt, std::nullopt, 1},
      {"null percentage", cache(R"({"utilization": null, "resets_at": 1787626799})", week),
       std::nullopt, std::nullopt, 1},
      {"null reset", cache(R"({"utilization": 3, "resets_at": null})", week), std::nullopt,
       std::nullopt, 1},
      {"percentage above 100", cache(R"({"utilization": 180, "resets_at": 1787626799})", week),
       std::nullopt, std::nullopt, 1},
      {"clamped above 100", cache(R"({"utilization": 101, "resets_at": 1787626799})", week), 100.0,
       1787626799, 2},
      {"the epoch leak", cache(R"({"utilization": 1787626799, "resets_at": 1787626799})", week),
       std::nullopt, std::nullopt, 1},
      // A number beyond double's range is no JSON the decoder accepts: the
      // whole entry is dropped, not read as infinity.
      {"overflowing number", cache(R"({"utilization": 1e999, "resets_at": 1787626799})", week),
       std::nullopt, std::nullopt, 0},
      {"reset not a date", cache(R"({"utilization": 3, "resets_at": "soon"})", week), std::nullopt,
       std::nullopt, 1},
      {"key null", stateFile("null"), std::nullopt, std::nullopt, 0},
      {"key missing (a stub file)", R"({"numStartups": 1})", std::nullopt, std::nullopt, 0},
      {"not JSON", "{\"cachedUsageUtilization\": {", std::nullopt, std::nullopt, 0},
      {"top level not an object", "[1, 2]", std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // The file time is 5, so expecting `fetched` for every reading shows fetchedAtMs takes
    // precedence over it.
    std::vector<LimitReading> readings = claude_cache::parse(c.text, 5);
    EXPECT_EQ(readings.size(), c.count) << c.name;
    std::optional<LimitReading> window;
    for (const LimitReading& r : readings) {
      EXPECT_EQ(r.takenAt, fetched) << c.name;
      EXPECT_EQ(r.source, LimitSource::Cache) << c.name;
      if (r.period == LimitPeriod::Window) window = r;
      if (r.period == LimitPeriod::Week) {
        EXPECT_EQ(r.percent, 75) << c.name;
      }
    }
    // Comparing optionals also checks that the window is absent in the cases that expect no
    // window.
    EXPECT_EQ(window ? std::optional(window->percent) : std::nullopt, c.windowPercent) << c.name;
    EXPECT_EQ(window ? std::optional(window->resetsAt) : std::nullopt, c.windowReset) << c.name;
  }
  // Without fetchedAtMs the file's own time stands for the reading's.
  auto undated = claude_cache::parse(
      stateFile(R"({"utilization": {"five_hour": {"utilization": 5, "resets_at": 1787626799}}})"),
      1787620000);
  // Without fetchedAtMs, takenAt falls back to the fileTime argument, 1787620000.
  ASSERT_EQ(undated.size(), 1u);
  EXPECT_EQ(undated[0].takenAt, 1787620000);
}

TEST(ClaudeCache, ReadsTheFileThatHasTheKey) {
  TempDir home;
  Paths paths;
  paths.home = home.path();
  std::filesystem::create_directories(home.path() + "/.claude");
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  // With no candidate file at all, read() returns nothing.
  EXPECT_TRUE(claude_cache::read(paths).empty()) << "no file at all";
  // A stub without the key beside the real file; the real one holds megabytes
  // of history before the key.
  write(home.path() + "/.claude/.claude.json", R"({"userID": "x"})");
  // 40000 project entries of about 100 bytes put the key more than 4 MiB into the file, still
  // below kFileLimit.
  std::string history = "{\"projects\": {";
  for (int i = 0; i < 40000; ++i)
    history +=
        "\"/work/p" + std::to_string(i) + "\": {\"history\": [\"" + std::string(80, 'x') + "\"]},";
  history +=
      "\"last\": {}}, \"cachedUsageUtilization\": {\"fetchedAtMs\": 1787522765060, "
      "\"utilization\": {\"five_hour\": {\"utilization\": 42, \"resets_at\": "
      "\"2026-08-24T02:59:59Z\"}}}}";
  ASSERT_GT(history.size(), 4u * 1024 * 1024);
  write(home.path() + "/.claude.json", history);
  std::vector<LimitReading> readings = claude_cache::read(paths);
  // The stub at .claude/.claude.json lacks the key and adds no reading, so only the home file's
  // window counts.
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].percent, 42);
  EXPECT_EQ(readings[0].resetsAt, kWindowReset);

  // A folder named by CLAUDE_CONFIG_DIR counts too; each file is read once.
  TempDir config;
  // The config folder comes first in candidateFiles, and its file adds a week reading.
  paths.claudeConfigDirs = {config.path()};
  write(config.path() + "/.claude.json",
        stateFile(R"({"fetchedAtMs": 1787523000000, "utilization": {"seven_day": )"
                  R"({"utilization": 15, "resets_at": "2026-08-27T22:59:59Z"}}})"));
  // Two readings: the window from the home file and the week from the config folder. Stamps count
  // all three regular files, the stub included.
  EXPECT_EQ(claude_cache::read(paths).size(), 2u);
  EXPECT_EQ(claude_cache::stamps(paths).size(), 3u);
}

TEST(StatusLineFeed, ReadsRateLimits) {
  auto feed = [](const std::string& limits) {
    // Extra members such as session_id and model surround rate_limits and must not matter.
    return R"({"session_id": "abc", "model": {"id": "claude-opus-4-1"}, "rate_limits": )" + limits +
           "}";
  };
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::pair<double, Instant>> expected;  // window first
  } cases[] = {
      {"integers",
       feed(R"({"five_hour": {"used_percentage": 42, "resets_at": 1774020000},
                "seven_day": {"used_percentage": 15, "resets_at": 1774540000}})"),
       {{42, 1774020000}, {15, 1774540000}}},
      {"float percentage, text resets",
       feed(R"({"five_hour": {"used_percentage": 42.7, "resets_at": "1774020000"},
                "seven_day": {"used_percentage": 15, "resets_at": "2026-03-26T15:46:40Z"}})"),
       {{42.7, 1774020000}, {15, 1774540000}}},
      {"above 100 but within reason",
       feed(R"({"five_hour": {"used_percentage": 102.5, "resets_at": 1774020000}})"),
       {{100, 1774020000}}},
      {"the epoch leak",
       feed(R"({"five_hour": {"used_percentage": 1774020000, "resets_at": 1774020000}})"),
       {}},
      {"percentage as text",
       feed(R"({"five_hour": {"used_percentage": "42", "resets_at": 1}})"),
       {}},
      {"absent", R"({"session_id": "abc"})", {}},
      {"null", feed("null"), {}},
      {"empty object", feed("{}"), {}},
      {"not JSON", "rate_limits: 42", {}},
      {"empty input", "", {}},
  };
  for (const Case& c : cases) {
    // kNow is passed as the time the feed was read, and every reading's takenAt must equal it.
    std::vector<LimitReading> readings = status_line_feed::parse(c.input, kNow);
    ASSERT_EQ(readings.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < readings.size(); ++i) {
      // Readings come back window first, then week, which the index check relies on.
      EXPECT_EQ(readings[i].period, i == 0 ? LimitPeriod::Window : LimitPeriod::Week) << c.name;
      EXPECT_EQ(readings[i].percent, c.expected[i].first) << c.name;
      EXPECT_EQ(readings[i].resetsAt, c.expected[i].second) << c.name;
      EXPECT_EQ(readings[i].takenAt, kNow) << c.name;
      EXPECT_EQ(readings[i].source, LimitSource::StatusLine) << c.name;
    }
  }
}

TEST(LimitsText, ReportAndSourceLines) {
  // A Berlin calendar makes the local time in the report line differ from UTC.
  auto calendar = makeIcuCalendar("Europe/Berlin", "en_US");
  CurrentLimits both;
  both.window = LimitReading{LimitPeriod::Window, 42.4,       kWindowReset,
                             kNow - 600,          kNow - 240, LimitSource::StatusLine};
  both.week =
      LimitReading{LimitPeriod::Week, 14.6, kWeekReset, kNow - 900, kNow - 900, LimitSource::Cache};
  // 21:56 UTC is 23:56 in Berlin in summer.
  EXPECT_EQ(limits_text::reportLine(both, *calendar),
            "Limits from Claude Code at 23:56: window 42%, week 15%");
  // 240 seconds between kNow and the window's seenAt read as "4 minutes"; 42.4 and 14.6 round to
  // 42 and 15.
  EXPECT_EQ(limits_text::sourceLine(both, kNow),
            "From Claude Code, 4 minutes ago: session 42 %, week 15 %");
  CurrentLimits weekOnly;
  weekOnly.week = both.week;
  // With only the week present, its 900-second age gives "15 minutes".
  EXPECT_EQ(limits_text::sourceLine(weekOnly, kNow), "From Claude Code, 15 minutes ago: week 15 %");
  // No readings give an empty report line.
  EXPECT_EQ(limits_text::reportLine({}, *calendar), "");

  // The boundaries: under 60 s, negative and NaN read as "just now"; 60 is one minute, 3599 is
  // still minutes, and 3600 switches to hours.
  struct Age {
    double seconds;
    const char* text;
  } ages[] = {{-5, "just now"},          {59, "just now"},     {60, "1 minute ago"},
              {3599, "59 minutes ago"},  {3600, "1 hour ago"}, {7200, "2 hours ago"},
              {86400 * 3, "3 days ago"}, {kNaN, "just now"}};
  for (const Age& age : ages)
    EXPECT_EQ(limits_text::ageText(age.seconds), age.text) << age.seconds;
}

}  // namespace
}  // namespace zarnivel
