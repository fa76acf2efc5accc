// The cost tables and the CSV export of the command line, over a store that
// scanned session logs: local days and months across a month end and a change
// of daylight saving time, ranges, the JSON form and the records the ledger
// kept after their log was deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/iso_date.h"
#include "core/records/money.h"
#include "core/report/csv_command.h"
#include "core/report/period_table.h"
#include "core/report/table_command.h"
#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::TestEnvironment;
using testing::utc;

// New York, autumn 2026: October ends on Saturday the 31st and daylight saving
// time ends on Sunday, November 1 at 02:00 EDT, which makes November 1 a day
// of 25 hours. Each request costs a power of two, so every sum shows which
// requests it holds.
struct AutumnLogs {
  AutumnLogs() : env(utc(2026, 11, 3, 12)) {
    testing::SessionLog shop(env.logRoot(), "-work-shop/s1.jsonl");
    testing::SessionLog blog(env.logRoot(), "-work-blog/s2.jsonl");
    shop.usage({.date = utc(2026, 10, 31, 3, 30), .dollars = 1});  // Oct 30 23:30 EDT
    shop.usage({.date = utc(2026, 10, 31, 4, 30), .dollars = 2});  // Oct 31 00:30 EDT
    blog.usage({.date = utc(2026, 11, 1, 3, 59), .dollars = 4, .cwd = "/work/blog"});  // 23:59 EDT
    shop.usage({.date = utc(2026, 11, 1, 4, 0), .dollars = 8});    // Nov 1 00:00 EDT
    shop.usage({.date = utc(2026, 11, 1, 5, 30), .dollars = 16});  // 01:30 EDT
    blog.usage({.date = utc(2026, 11, 1, 6, 30),
                .dollars = 32,
                .cwd = "/work/blog",
                .model = "claude-sonnet-4-5"});  // 01:30 EST, the hour again; $3 per million
    shop.usage({.date = utc(2026, 11, 2, 4, 30), .dollars = 64});  // Nov 1 23:30 EST
    shop.usage({.date = utc(2026, 11, 2, 5, 0), .dollars = 128});  // Nov 2 00:00 EST
  }

  std::string table(TableKind kind, TableRange range = {}, bool byModel = false,
                    bool json = false) {
    std::ostringstream out, err;
    const int status = table_command::run(out, err, env.store(), {kind, range, byModel, json});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
  }

  TestEnvironment env;
};

CivilDate date(const char* text) {
  return *parseIsoDate(text);
}

TEST(Tables, DaysAndMonthsAreLocalAcrossTheMonthEndAndTheLongDay) {
  AutumnLogs logs;
  // October 31 holds the request at 23:59 EDT; November 1 its 25 hours, the
  // repeated 01:30 and 23:30 EST (November 2 in UTC) included.
  EXPECT_EQ(logs.table(TableKind::Daily, {}, true),
            "Cost per local day, 2026-10-30 to 2026-11-02\n"
            "Day           Requests      Input  Output  Cache write  Cache read   Cost\n"
            "2026-10-30           1    1000000       0            0           0  $1.00\n"
            "  Haiku 4.5          1    1000000       0            0           0  $1.00\n"
            "2026-10-31           2    6000000       0            0           0  $6.00\n"
            "  Haiku 4.5          2    6000000       0            0           0  $6.00\n"
            "2026-11-01           4  120000000       0            0           0   $184\n"
            "  Sonnet 4.5         1   32000000       0            0           0    $96\n"
            "  Haiku 4.5          3   88000000       0            0           0    $88\n"
            "2026-11-02           1  128000000       0            0           0   $128\n"
            "  Haiku 4.5          1  128000000       0            0           0   $128\n"
            "-------------------------------------------------------------------------\n"
            "Total                8  255000000       0            0           0   $319\n"
            "  Haiku 4.5          7  223000000       0            0           0   $223\n"
            "  Sonnet 4.5         1   32000000       0            0           0    $96\n");
  EXPECT_EQ(logs.table(TableKind::Monthly),
            "Cost per month, 2026-10-30 to 2026-11-02\n"
            "Month    Requests      Input  Output  Cache write  Cache read   Cost\n"
            "2026-10         3    7000000       0            0           0  $7.00\n"
            "2026-11         5  248000000       0            0           0   $312\n"
            "--------------------------------------------------------------------\n"
            "Total           8  255000000       0            0           0   $319\n");
}

TEST(Tables, SinceAndUntilCountWholeLocalDaysBothIncluded) {
  struct Case {
    const char* name;
    TableRange range;
    std::string title;
    std::vector<std::string> days;
    std::string total;
  } cases[] = {
      {"the long day alone",
       {date("2026-11-01"), date("2026-11-01")},
       "Cost per local day, 2026-11-01 to 2026-11-01",
       {"2026-11-01"},
       "$184"},
      {"month end and after",
       {date("2026-10-31"), std::nullopt},
       "Cost per local day, 2026-10-31 to 2026-11-02",
       {"2026-10-31", "2026-11-01", "2026-11-02"},
       "$318"},
      {"up to the month end",
       {std::nullopt, date("2026-10-31")},
       "Cost per local day, 2026-10-30 to 2026-10-31",
       {"2026-10-30", "2026-10-31"},
       "$7.00"},
      {"a range without requests",
       {date("2025-01-01"), date("2025-01-31")},
       "Cost per local day, 2025-01-01 to 2025-01-31",
       {},
       "$0.00"},
  };
  AutumnLogs logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream text(logs.table(TableKind::Daily, c.range));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), c.title);
    std::vector<std::string> days;
    for (size_t i = 2; i + 2 < lines.size(); ++i)
      days.push_back(lines[i].substr(0, 10));
    EXPECT_EQ(days, c.days);
    EXPECT_TRUE(lines.back().starts_with("Total"));
    EXPECT_TRUE(lines.back().ends_with(" " + c.total)) << lines.back();
  }
}

// Every row of the JSON is the row of the text table with the same label:
// the same counts, and its cost in the money format is the table's amount.
TEST(Tables, TheJsonHoldsTheTablesFiguresAsNumbers) {
  AutumnLogs logs;
  for (TableKind kind : {TableKind::Daily, TableKind::Monthly, TableKind::Projects}) {
    SCOPED_TRACE(tableKindName(kind));
    const std::string text = logs.table(kind, {}, true);
    const nlohmann::json json = nlohmann::json::parse(logs.table(kind, {}, false, true));
    EXPECT_EQ(json["format"], "zarnivel-table");
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["table"], tableKindName(kind));
    EXPECT_TRUE(json["since"].is_null());
    EXPECT_EQ(json["first_day"], "2026-10-30");
    EXPECT_EQ(json["last_day"], "2026-11-02");

    std::vector<std::string> expected;
    auto line = [&](const std::string& label, const nlohmann::json& row) {
      EXPECT_TRUE(row["cost_usd"].is_number_float());
      EXPECT_TRUE(row["requests"].is_number_integer());
      std::ostringstream cells;
      cells << label;
      for (const char* key :
           {"requests", "input_tokens", "output_tokens", "cache_write_tokens", "cache_read_tokens"})
        cells << ' ' << row[key].get<int64_t>();
      cells << ' ' << money(row["cost_usd"].get<double>());
      return cells.str();
    };
    const char* labelKey = kind == TableKind::Projects ? "project" : "period";
    auto addWithModels = [&](const std::string& label, const nlohmann::json& row) {
      expected.push_back(line(label, row));
      for (const nlohmann::json& model : row["models"])
        expected.push_back(line(model["model"].get<std::string>(), model));
    };
    for (const nlohmann::json& row : json["rows"])
      addWithModels(row[labelKey], row);
    addWithModels("Total", json["total"]);

    // The text table's lines with their runs of spaces made one.
    std::vector<std::string> shown;
    std::istringstream lines(text);
    std::string row;
    std::getline(lines, row);  // title
    std::getline(lines, row);  // header
    while (std::getline(lines, row)) {
      if (row.starts_with("---")) continue;
      std::string squeezed;
      for (char c : row.substr(row.find_first_not_of(' ')))
        if (c != ' ' || squeezed.back() != ' ') squeezed += c;
      // A model name holds one space ("Haiku 4.5"): take the label as the
      // text before the first figure.
      shown.push_back(squeezed);
    }
    EXPECT_EQ(shown, expected);
  }
}

// The ledger keeps what a deleted log held, and the tables still count it.
TEST(Tables, ADayWhoseLogIsGoneStillCounts) {
  AutumnLogs logs;
  const std::string before = logs.table(TableKind::Monthly);
  std::filesystem::remove(logs.env.logRoot() + "/-work-blog/s2.jsonl");
  EXPECT_EQ(logs.table(TableKind::Monthly), before);
  std::filesystem::remove(logs.env.ledgerPath());
  EXPECT_NE(logs.table(TableKind::Monthly), before) << "without the ledger the day is gone";
}

// Absurd counts still give lines of at most 80 columns.
TEST(Tables, LinesFitEightyColumnsWhateverTheCounts) {
  TestEnvironment env(utc(2026, 11, 3, 12));
  testing::SessionLog log(env.logRoot(), "-work-shop/s1.jsonl");
  log.raw(testing::usageLine("huge", utc(2026, 11, 2, 12), std::numeric_limits<int64_t>::max(),
                             std::numeric_limits<int64_t>::max(),
                             "/work/a-project-folder-with-a-name-far-too-long-for-one-column"));
  log.usage({.date = utc(2026, 11, 2, 13), .dollars = 1});
  for (TableKind kind : {TableKind::Daily, TableKind::Projects}) {
    std::ostringstream out, err;
    table_command::run(out, err, env.store(), {kind, {}, true, false});
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      size_t columns = 0;
      for (char c : line)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << line;
    }
    EXPECT_NE(out.str().find("9.2E"), std::string::npos) << out.str();
  }
}

TEST(CsvCommand, WritesTheStoresExportToAFileOrStandardOutput) {
  AutumnLogs logs;
  Store store(StoreMode::Passive, logs.env.store());
  store.scanNow();
  const Instant october = logs.env.calendar->startOfMonth(utc(2026, 10, 15));
  const std::string expected = store.exportCSV(october);
  ASSERT_NE(expected.find("\"2026-10-31\""), std::string::npos) << expected;

  std::ostringstream out, err;
  EXPECT_EQ(csv_command::run(out, err, logs.env.store(), date("2026-10-01"), "-"), 0);
  EXPECT_EQ(out.str(), expected);

  const std::string path = logs.env.home.path() + "/october.csv";
  std::ostringstream none;
  EXPECT_EQ(csv_command::run(none, err, logs.env.store(), date("2026-10-01"), path), 0);
  EXPECT_EQ(none.str(), "");
  std::ostringstream file;
  file << std::ifstream(path).rdbuf();
  EXPECT_EQ(file.str(), expected);
  EXPECT_EQ(err.str(), "");

  // A named pipe stays one and its reader gets the export (small enough for
  // the pipe's buffer, so it needs no reader thread).
  const std::string pipe = logs.env.home.path() + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(csv_command::run(none, err, logs.env.store(), date("2026-10-01"), pipe), 0);
  std::string piped(expected.size() + 1, '\0');
  const ssize_t got = ::read(reader, piped.data(), piped.size());
  ::close(reader);
  piped.resize(got > 0 ? static_cast<size_t>(got) : 0);
  EXPECT_EQ(piped, expected);
  EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);

  const std::string nowhere = logs.env.home.path() + "/no-such-folder/october.csv";
  EXPECT_EQ(csv_command::run(none, err, logs.env.store(), date("2026-10-01"), nowhere), 1);
  EXPECT_EQ(err.str(), "zarnivel: cannot write " + nowhere + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
}  // namespace zarnivel
