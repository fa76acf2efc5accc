/*
 * Tests the bar formats against figures built by a real passive store over a fake session log,
 * plus unit checks of the short title, escaping, the status document and the no-data outputs. Each
 * BarCase row is turned by figuresOf into a log, a scan and settings, giving the store's snapshot.
 * The parameterised test compares every format's text with the row's. The round-trip tests go
 * through statusJson and decodeStatusJson, and forge single members to check that the decoder
 * refuses them.
 */
#include "core/bar/bar_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::SessionLog;
using testing::TestEnvironment;

// The fake clock stands at Monday 2025-12-15 12:00 UTC (07:00 in New York).
constexpr Instant kNow = 1'765'800'000.0;

// Empty expected strings and zero amounts are the defaults. designated initialisers fill only what
// a row needs.
struct BarCase {
  const char* name;
  std::string menuShows = {};
  double window = 0;  // spent a minute ago, in the current 5-hour window
  double week = 0;    // spent two days ago
  std::optional<double> windowBudget = {};
  std::optional<double> weeklyBudget = {};
  // 0 in the rows whose tooltip reads "last 7 days", and 2 in the row whose week resets on a given
  // day.
  int weeklyResetWeekday = 0;
  // Expected outputs.
  std::string waybar = {};
  std::string i3blocks = {};
  int i3blocksStatus = 0;
  std::string i3statusRust = {};
  std::string polybar = {};
  std::string tmux = {};
  std::string plain = {};
  // gtest prints the row's name instead of dumping the struct when a case fails.
  friend void PrintTo(const BarCase& c, std::ostream* out) { *out << c.name; }
};

// An amount of zero writes no entry, so an empty row scans an empty log.
Figures figuresOf(TestEnvironment& env, const BarCase& c) {
  SessionLog log(env.logRoot(), "p/s.jsonl");
  if (c.window > 0) log.usage({.date = kNow - 60, .dollars = c.window});
  if (c.week > 0) log.usage({.date = kNow - 86400 * 2, .dollars = c.week});
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  // The settings are applied after the scan. The expected percentages show the budgets taking
  // effect on the scanned records.
  Settings settings = store.settings();
  settings.menuShows = c.menuShows;
  settings.windowBudget = c.windowBudget;
  settings.weeklyBudget = c.weeklyBudget;
  settings.weeklyResetWeekday = c.weeklyResetWeekday;
  // A fixed reset hour, so the one row with a reset weekday has a known reset time.
  settings.weeklyResetHour = 9;
  store.setSettings(settings);
  return store.figures();
}

class BarFormatTest : public ::testing::TestWithParam<BarCase> {};

// Checks each format's exact text, then that every format, one-shot and continuous, is one line.
// Exit status 0 is checked for all but i3blocks. It also checks that i3blocks' continuous
// short_text equals the one-shot second line.
TEST_P(BarFormatTest, EachFormatShowsTheFigure) {
  const BarCase& c = GetParam();
  TestEnvironment env(kNow);
  const Figures figures = figuresOf(env, c);
  const LocalCalendar& calendar = *env.calendar;

  EXPECT_EQ(formatBar(BarFormat::Waybar, figures, calendar).text, c.waybar);
  const BarOutput i3blocks = formatBar(BarFormat::I3blocks, figures, calendar);
  EXPECT_EQ(i3blocks.text, c.i3blocks);
  EXPECT_EQ(i3blocks.exitStatus, c.i3blocksStatus);
  EXPECT_EQ(formatBar(BarFormat::I3statusRust, figures, calendar).text, c.i3statusRust);
  EXPECT_EQ(formatBar(BarFormat::Polybar, figures, calendar).text, c.polybar);
  EXPECT_EQ(formatBar(BarFormat::Tmux, figures, calendar).text, c.tmux);
  EXPECT_EQ(formatBar(BarFormat::Plain, figures, calendar).text, c.plain);
  for (BarFormat format :
       {BarFormat::Waybar, BarFormat::I3blocks, BarFormat::I3statusRust, BarFormat::Polybar,
        BarFormat::Tmux, BarFormat::Plain, BarFormat::Json}) {
    const BarOutput output = formatBar(format, figures, calendar);
    if (format != BarFormat::I3blocks) {
      EXPECT_EQ(output.exitStatus, 0);
      // One line, ending in its line break.
      EXPECT_EQ(output.text.find('\n'), output.text.size() - 1);
    }
    // The continuous form is one line too, i3blocks' included, with the same
    // short text as the one-shot form.
    const std::string line = formatBarLine(format, figures, calendar);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
  // The second line of the expected i3blocks text is the short text: "$0.11\n$0.11\n" leaves
  // "$0.11\n", and then "$0.11".
  const std::string shortText = c.i3blocks.substr(c.i3blocks.find('\n') + 1);
  EXPECT_NE(formatBarLine(BarFormat::I3blocks, figures, calendar)
                .find("\"short_text\":\"" + shortText.substr(0, shortText.find('\n')) + '"'),
            std::string::npos);
}

// The tool tip's times are New York's, in U.S. English; ICU writes a narrow
// no-break space before AM and PM.
#define AM "\u202fAM"

// Worked numbers: 8.19 of a 20 window budget is 0.4095, so "40%". 8.19 of 400 is about 0.02, so
// "2%". A week of 75 of 100 is 0.75, so warning. Today's row shows money, but its window 9.5 of 10
// is 0.95, so critical, 33 and percentage 95. Its week, 9.5 plus 100 of 1000, is 0.1095, which
// truncates to "10%". Without budgets, titles stay money and the level normal. Each row's name
// becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Table, BarFormatTest,
    ::testing::Values(
        BarCase{
            .name = "EmptyStore",
            .menuShows = "today",
            .waybar =
                R"({"text":"$0.00","alt":"today","tooltip":"Today $0.00\n5-hour window $0.00 · no active window\nWeek $0.00 · last 7 days","class":"normal","percentage":0})"
                "\n",
            .i3blocks = "$0.00\n$0.00\n",
            .i3statusRust = R"({"icon":"","state":"Idle","text":"$0.00","short_text":"$0.00"})"
                            "\n",
            .polybar = "$0.00\n",
            .tmux = "$0.00\n",
            .plain = "$0.00\n"},
        // The short text is the figure whole: bars cut words, not cents.
        BarCase{
            .name = "ElevenCents",
            .menuShows = "today",
            .window = 0.11,
            .waybar =
                R"({"text":"$0.11","alt":"today","tooltip":"Today $0.11\n5-hour window $0.11 · resets 11:00)" AM
                R"(\nWeek $0.11 · last 7 days","class":"normal","percentage":0})"
                "\n",
            .i3blocks = "$0.11\n$0.11\n",
            .i3statusRust = R"({"icon":"","state":"Idle","text":"$0.11","short_text":"$0.11"})"
                            "\n",
            .polybar = "$0.11\n",
            .tmux = "$0.11\n",
            .plain = "$0.11\n"},
        BarCase{
            .name = "Uncalibrated",
            .menuShows = "window",
            .window = 8.19,
            .week = 30,
            .waybar =
                R"({"text":"$8.19","alt":"window","tooltip":"Today $8.19\n5-hour window $8.19 · resets 11:00)" AM
                R"(\nWeek $38 · last 7 days","class":"normal","percentage":0})"
                "\n",
            .i3blocks = "$8.19\n$8.19\n",
            .i3statusRust = R"({"icon":"","state":"Idle","text":"$8.19","short_text":"$8.19"})"
                            "\n",
            .polybar = "$8.19\n",
            .tmux = "$8.19\n",
            .plain = "$8.19\n"},
        BarCase{
            .name = "CalibratedWindowWithRunOut",
            .menuShows = "window",
            .window = 8.19,
            .windowBudget = 20,
            .weeklyBudget = 400,
            .weeklyResetWeekday = 2,
            .waybar =
                R"({"text":"40%","alt":"window","tooltip":"Today $8.19\n5-hour window $8.19 · 40% · resets 11:00)" AM
                R"( · limit ~7:43)" AM R"(\nWeek $8.19 · 2% · resets Dec 15, 2025, 9:00)" AM
                R"(","class":"normal","percentage":40})"
                "\n",
            .i3blocks = "40%\n40%\n",
            .i3statusRust = R"({"icon":"","state":"Idle","text":"40%","short_text":"40%"})"
                            "\n",
            .polybar = "40%\n",
            .tmux = "40%\n",
            .plain = "40%\n"},
        BarCase{
            .name = "WeekAtWarning",
            .menuShows = "week",
            .week = 75,
            .weeklyBudget = 100,
            .waybar =
                R"({"text":"75%","alt":"week","tooltip":"Today $0.00\n5-hour window $0.00 · no active window\nWeek $75 · 75% · last 7 days","class":"warning","percentage":75})"
                "\n",
            .i3blocks = "75%\n75%\n#ffb000\n",
            .i3statusRust = R"({"icon":"","state":"Warning","text":"75%","short_text":"75%"})"
                            "\n",
            .polybar = "%{F#ffb000}75%%{F-}\n",
            .tmux = "#[fg=#ffb000]75%#[fg=default]\n",
            .plain = "75%\n"},
        // Today's money in the title; the colour follows the more used limit.
        BarCase{
            .name = "TodayWithWindowCritical",
            .menuShows = "today",
            .window = 9.5,
            .week = 100,
            .windowBudget = 10,
            .weeklyBudget = 1000,
            .waybar =
                R"({"text":"$9.50","alt":"today","tooltip":"Today $9.50\n5-hour window $9.50 · 95% · resets 11:00)" AM
                R"( · limit ~7:01)" AM
                R"(\nWeek $110 · 10% · last 7 days","class":"critical","percentage":95})"
                "\n",
            .i3blocks = "$9.50\n$9.50\n#ff4040\n",
            .i3blocksStatus = 33,
            .i3statusRust = R"({"icon":"","state":"Critical","text":"$9.50","short_text":"$9.50"})"
                            "\n",
            .polybar = "%{F#ff4040}$9.50%{F-}\n",
            .tmux = "#[fg=#ff4040]$9.50#[fg=default]\n",
            .plain = "$9.50\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 0.04 gives "$0.0" and 9.94 gives "$9.9". 9.995 as a fraction is 999.5 percent, which truncates
// to "999%". 10.0 gives 1000, so ">999", and -0.2 gives "0%".
TEST(BarFormat, ShortTitleKeepsToFourCharacters) {
  struct Case {
    std::string shows;
    double cost;
    std::optional<double> fraction;
    const char* expected;
  };
  for (const Case& c : {Case{"today", 0.04, {}, "$0.0"}, Case{"today", 9.94, {}, "$9.9"},
                        Case{"today", 9.96, {}, "$10"}, Case{"today", 36.4, {}, "$36"},
                        Case{"today", 999.4, {}, "$999"}, Case{"today", 1499, {}, "$1k"},
                        Case{"today", 99'499, {}, "$99k"}, Case{"today", 99'500, {}, ">99k"},
                        Case{"today", -3, {}, "$0"}, Case{"window", 5, 0.779, "77%"},
                        Case{"window", 5, 9.995, "999%"}, Case{"week", 5, 10.0, ">999"},
                        Case{"week", 5, -0.2, "0%"}}) {
    Figures f;
    f.shows = c.shows;
    // All three costs and both fractions are set, so the result depends only on `shows`.
    f.todayCost = f.windowCost = f.weekCost = c.cost;
    f.windowFraction = f.weekFraction = c.fraction;
    EXPECT_EQ(shortTitleText(f), c.expected) << c.shows << ' ' << c.cost;
    EXPECT_LE(shortTitleText(f).size(), 4u);
  }
}

TEST(BarFormat, PangoMarkupIsEscaped) {
  // Quotes are left alone; only the three markup characters change.
  EXPECT_EQ(pangoEscape("Smith & <Sons> \"ok\""), "Smith &amp; &lt;Sons&gt; \"ok\"");
  EXPECT_EQ(pangoEscape("&amp;"), "&amp;amp;");
}

TEST(BarFormat, StatusJsonRoundTripsEveryFigure) {
  TestEnvironment env(kNow);
  // Both budgets and a reset weekday are set, so window bounds, run-out time and the "reset-day"
  // source all appear in the document.
  Figures f = figuresOf(env, {.name = "",
                              .menuShows = "week",
                              .window = 8.19,
                              .week = 30,
                              .windowBudget = 20,
                              .weeklyBudget = 400,
                              .weeklyResetWeekday = 2});
  // scanTime is set so that the decoded value can be compared with kNow, which is a whole second
  // and comes back exactly.
  f.scanTime = kNow;
  const std::string json = statusJson(f);
  // statusJson adds no line break of its own.
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_NE(json.find(R"("version":2)"), std::string::npos);
  EXPECT_NE(json.find(R"("source":"reset-day")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("end":"2025-12-15T16:00:00Z")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("resetsAt":"2025-12-15T14:00:00Z")"), std::string::npos) << json;
  const std::optional<Figures> back = decodeStatusJson(json);
  ASSERT_TRUE(back);
  // Numbers come back exactly; instants to the whole second.
  EXPECT_EQ(back->shows, "week");
  EXPECT_EQ(back->windowCost, f.windowCost);
  EXPECT_EQ(back->weekFraction, f.weekFraction);
  EXPECT_EQ(back->window, f.window);
  EXPECT_EQ(back->weekResetsAt, f.weekResetsAt);
  EXPECT_EQ(back->weekSource, WeekSource::ResetDay);
  // The run-out instant is written in whole seconds, so it returns floored.
  EXPECT_EQ(back->windowRunsOutAt, std::floor(*f.windowRunsOutAt));
  EXPECT_EQ(back->windowCalibration, "manual");
  EXPECT_EQ(back->scanTime, kNow);
  // Same text in every format from the figures read back.
  for (BarFormat format : {BarFormat::Waybar, BarFormat::I3blocks, BarFormat::Json})
    EXPECT_EQ(formatBar(format, *back, *env.calendar).text,
              formatBar(format, f, *env.calendar).text);
}

// An older writer's document (version 1, without the week's source) is
// refused rather than read as a rolling week.
TEST(BarFormat, StatusJsonRejectsOtherDocuments) {
  // The default Figures make a document the decoder accepts, and each bad text below differs from
  // it in one way.
  const std::string good = statusJson(Figures{});
  ASSERT_TRUE(decodeStatusJson(good));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    // A pattern that is not found fails here instead of silently testing the good document.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Empty text, an array, a version alone, the document cut by one character, version 1, the
  // source removed, an unknown source, and an old-style document with a string cost.
  for (const std::string& bad :
       {std::string(""), std::string("[]"), std::string("{\"version\":2}"),
        good.substr(0, good.size() - 1), replaced(R"("version":2)", R"("version":1)"),
        replaced(R"("source":"rolling",)", ""),
        replaced(R"("source":"rolling")", R"("source":"monday")"),
        std::string(R"({"version":1,"scanTime":null,"shows":"today","today":{"cost":"1"},)"
                    R"("window":{},"week":{}})")}) {
    EXPECT_FALSE(decodeStatusJson(bad)) << bad;
  }
}

TEST(BarFormat, StatusJsonRefusesValuesNoStoreGives) {
  // One member of a good document replaced at a time.
  const nlohmann::json good = nlohmann::json::parse(statusJson(Figures{}));
  struct Case {
    const char* pointer;
    nlohmann::json value;
  } cases[] = {
      {"/today/cost", std::stod("1" + std::string(308, '0'))},  // 309 digits
      {"/today/cost", -5},
      {"/window/cost", 1e10},
      {"/week/budget", -1},
      {"/window/fraction", -0.5},
      {"/week/fraction", 1e300},
      {"/burnPerHour", -3},
      {"/shows", "<span foreground='red'>week</span>"},
      {"/window/calibration", "forged"},
  };
  for (const Case& c : cases) {
    nlohmann::json forged = good;
    // A JSON pointer replaces exactly one member of a copy of the good document.
    forged[nlohmann::json::json_pointer(c.pointer)] = c.value;
    EXPECT_FALSE(decodeStatusJson(forged.dump())) << c.pointer << " = " << c.value;
  }
  nlohmann::json large = good;
  // 999'999.99 is far below the 1e9 bound, so a large real cost still decodes.
  large["today"]["cost"] = 999'999.99;
  EXPECT_TRUE(decodeStatusJson(large.dump())) << "a large but possible cost";
}

TEST(BarFormat, WaybarEscapesEveryText) {
  TestEnvironment env(kNow);
  Figures f;
  // The figures carry their own tooltip, so barTooltip returns it and no calendar time is asked
  // for.
  f.shows = "a<b>&c";
  f.tooltip = "<i>x</i>";
  const nlohmann::json line =
      nlohmann::json::parse(formatBar(BarFormat::Waybar, f, *env.calendar).text);
  EXPECT_EQ(line["alt"], "a&lt;b&gt;&amp;c");
  EXPECT_EQ(line["tooltip"], "&lt;i&gt;x&lt;/i&gt;");
}

TEST(BarFormat, NoDataKeepsEachShape) {
  // Each format keeps its usual shape with the no-data text, and names are parsed exactly.
  EXPECT_EQ(
      formatBarNoData(BarFormat::Waybar).text,
      R"({"text":"Zarnivel: no data","alt":"none","tooltip":"Zarnivel: no data","class":"normal","percentage":0})"
      "\n");
  EXPECT_EQ(formatBarNoData(BarFormat::I3blocks).text, "Zarnivel: no data\nZarnivel: no data\n");
  EXPECT_EQ(formatBarNoData(BarFormat::Json).text, "{\"version\":2,\"error\":\"no data\"}\n");
  EXPECT_EQ(formatBarNoData(BarFormat::Plain).text, "Zarnivel: no data\n");
  EXPECT_EQ(parseBarFormat("i3status-rust"), BarFormat::I3statusRust);
  EXPECT_EQ(parseBarFormat("Waybar"), std::nullopt);
}

}  // namespace
}  // namespace zarnivel
