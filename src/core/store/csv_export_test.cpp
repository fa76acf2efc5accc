#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "live/usage_log.h"
#include "support/local_time.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TestEnvironment;
using testing::UsageLog;
using testing::utc;

// All of December 2025 in New York is UTC-5.
constexpr Instant kDecemberFirst = 1'764'565'200.0;  // 2025-12-01T00:00:00-05:00
constexpr Instant kJanuaryFirst = 1'767'243'600.0;   // 2026-01-01T00:00:00-05:00
constexpr Instant kMidDecember = 1'765'800'000.0;

Instant december(int day, int hour, int minute = 0) {
  return kDecemberFirst + (day - 1) * 86'400.0 + hour * 3'600.0 + minute * 60.0;
}

constexpr const char* kDetailHeader =
    "client,project,date,model,requests,input_tokens,output_tokens,cache_write_tokens,"
    "cache_read_tokens,api_cost_usd,billable_usd\n";
constexpr const char* kTotalsHeader = "client,total_api_cost_usd,billable_usd\n";

ClientRule rule(std::string client, std::string pathContains) {
  return {Uuid::random(), std::move(client), std::move(pathContains)};
}

// A store over one log, with the given rules and markup.
struct ExportFixture {
  explicit ExportFixture(std::vector<ClientRule> rules = {}, double markupPercent = 0)
      : env(kMidDecember), log(env.logRoot()) {
    Settings settings = store.settings();
    settings.clientRules = std::move(rules);
    settings.markupPercent = markupPercent;
    store.setSettings(settings);
  }
  void scan() { store.scanNow(); }

  TestEnvironment env;
  UsageLog log;
  Store store{StoreMode::Passive, env.store()};
};

TEST(CsvExport, EmptyMonthIsTheTwoHeaders) {
  ExportFixture f;
  f.log.append({.date = kDecemberFirst - 3600, .dollars = 1});
  f.scan();
  EXPECT_EQ(f.store.exportCSV(kMidDecember), std::string(kDetailHeader) + "\n" + kTotalsHeader);
}

TEST(CsvExport, GroupsByClientFolderDayAndModelInKeyOrder) {
  ExportFixture f(
      {rule("acme corp", "acme-corp"), rule("acme", "ACME"), rule("say \"hi\"", "quote")}, 10);
  const std::string haiku = "claude-haiku-4-5-20251001";
  const std::string sonnet = "claude-sonnet-4-5-20250929";  // $3 per million input tokens
  f.log.append({.date = december(3, 10),
                .dollars = 1,
                .project = "/work/acme/web",
                .model = haiku,
                .output = 200,
                .write5m = 4000,
                .write1h = 1000,
                .cacheRead = 10000});  // 1.009 in all
  f.log.append({.date = december(3, 11), .dollars = 0.5, .project = "/work/acme/web-app"});
  f.log.append({.date = december(3, 12),
                .dollars = 0.2,
                .project = "/work/acme/web",
                .model = sonnet});  // 0.60
  // Another parent folder of the same name, same client: the same row.
  f.log.append({.date = december(3, 15), .dollars = 2, .project = "/other/acme/web"});
  f.log.append({.date = december(4, 9), .dollars = 3, .project = "/work/acme-corp/site"});
  f.log.append({.date = december(5, 9), .dollars = 0.2, .project = "/misc/quote-tool"});
  f.log.append({.date = december(6, 9), .dollars = 0.1, .project = "/misc/thing/"});
  f.scan();

  EXPECT_EQ(
      f.store.exportCSV(kMidDecember),
      std::string(kDetailHeader) +
          "\"Unassigned\",\"thing\",\"2025-12-06\",\"Haiku 4.5\",1,100000,0,0,0,0.1000,0.11\n"
          "\"acme corp\",\"site\",\"2025-12-04\",\"Haiku 4.5\",1,3000000,0,0,0,3.0000,3.30\n"
          "\"acme\",\"web-app\",\"2025-12-03\",\"Haiku 4.5\",1,500000,0,0,0,0.5000,0.55\n"
          "\"acme\",\"web\",\"2025-12-03\",\"Haiku 4.5\",2,3000000,200,5000,10000,3.0090,3.31\n"
          "\"acme\",\"web\",\"2025-12-03\",\"Sonnet 4.5\",1,200000,0,0,0,0.6000,0.66\n"
          "\"say \"\"hi\"\"\",\"quote-tool\",\"2025-12-05\",\"Haiku 4.5\",1,200000,0,0,0,"
          "0.2000,0.22\n"
          "\n" +
          kTotalsHeader +
          "\"acme\",4.11,4.52\n"
          "\"acme corp\",3.00,3.30\n"
          "\"say \"\"hi\"\"\",0.20,0.22\n"
          "\"Unassigned\",0.10,0.11\n");
}

// Folder names come from the logs and client names from the user: neither may
// reach a spreadsheet as a formula. Amounts stay numbers.
TEST(CsvExport, TextCellsNeverStartAFormula) {
  ExportFixture f({rule("=cmd|' /C calc'!A0", "calc")});
  // As written inside the log's JSON strings.
  const std::string folders[] = {R"(=HYPERLINK(\"x\",\"y\"))",
                                 "+1+1",
                                 "-2+3",
                                 "@SUM(1)",
                                 R"(\tlead)",
                                 R"(\rlead)",
                                 R"(ok\nline)",
                                 "calc"};
  for (const std::string& folder : folders)
    f.log.append({.date = kMidDecember, .dollars = 1, .project = "/p/" + folder});
  f.scan();
  const std::string text = f.store.exportCSV(kMidDecember);
  for (const char* cell :
       {"\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"", "\"'+1+1\"", "\"'-2+3\"", "\"'@SUM(1)\"",
        "\"'\xEF\xBF\xBDlead\"", "\"ok\xEF\xBF\xBDline\"", "\"'=cmd|' /C calc'!A0\",1.00,1.00\n"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell << "\n" << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 8 + 1 + 1 + 2) << text;
}

// Rows are ordered by the composed form: a folder named with a decomposed "é"
// (e + U+0301, bytes 65 CC 81) sorts as "é" (C3 A9), after "fable".
TEST(CsvExport, KeyOrderComparesComposedText) {
  ExportFixture f;
  f.log.append({.date = kMidDecember, .dollars = 1, .project = "/p/e\u0301cole"});
  f.log.append({.date = kMidDecember, .dollars = 1, .project = "/p/fable"});
  f.scan();
  const std::string text = f.store.exportCSV(kMidDecember);
  const size_t fable = text.find("\"fable\"");
  const size_t ecole = text.find("\"e\u0301cole\"");
  ASSERT_NE(fable, std::string::npos);
  ASSERT_NE(ecole, std::string::npos);
  EXPECT_LT(fable, ecole) << text;
}

// The local calendar decides both the month and the day: 23:59 and 00:01 in
// New York are one UTC day but two local ones.
TEST(CsvExport, LocalMonthBoundsAndLocalDays) {
  ExportFixture f;
  for (Instant at : {kDecemberFirst - 1, kDecemberFirst, december(10, 23, 59), december(11, 0, 1),
                     kJanuaryFirst})
    f.log.append({.date = at, .dollars = 1, .project = "/p"});
  f.env.clock.set(kJanuaryFirst + 3600);  // no line lies ahead of the clock
  f.scan();
  const std::string row = "\"Haiku 4.5\",1,1000000,0,0,0,1.0000,1.00\n";
  EXPECT_EQ(f.store.exportCSV(kMidDecember),
            std::string(kDetailHeader) +                        //
                "\"Unassigned\",\"p\",\"2025-12-01\"," + row +  //
                "\"Unassigned\",\"p\",\"2025-12-10\"," + row +  //
                "\"Unassigned\",\"p\",\"2025-12-11\"," + row + "\n" + kTotalsHeader +
                "\"Unassigned\",3.00,3.00\n");
  // Any instant of the month names it, its last one included.
  EXPECT_EQ(f.store.exportCSV(kJanuaryFirst - 0.001), f.store.exportCSV(kDecemberFirst));
}

// In Asuncion the midnight that begins October 2023 does not exist (clocks go
// from 00:00 to 01:00): October begins at 01:00, but it still ends at the
// midnight that begins November, and the first hour of November is billed once.
TEST(CsvExport, MonthEndsAtTheFirstInstantOfTheNextMonth) {
  TestEnvironment env(utc(2023, 10, 15, 12), "America/Asuncion");
  UsageLog log(env.logRoot());
  const Instant octoberFirst = utc(2023, 10, 1, 4);   // 01:00 -03:00, the first instant
  const Instant novemberFirst = utc(2023, 11, 1, 3);  // 00:00 -03:00
  for (Instant at : {octoberFirst, novemberFirst - 1, novemberFirst, novemberFirst + 1800})
    log.append({.date = at, .dollars = 1, .project = "/p"});
  env.clock.set(novemberFirst + 3600);  // no line lies ahead of the clock
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  const std::string row = "\"Haiku 4.5\",1,1000000,0,0,0,1.0000,1.00\n";
  EXPECT_EQ(store.exportCSV(utc(2023, 10, 15, 12)),
            std::string(kDetailHeader) + "\"Unassigned\",\"p\",\"2023-10-01\"," + row +
                "\"Unassigned\",\"p\",\"2023-10-31\"," + row + "\n" + kTotalsHeader +
                "\"Unassigned\",2.00,2.00\n");
  const std::string november = store.exportCSV(novemberFirst);
  EXPECT_NE(november.find("\"2023-11-01\",\"Haiku 4.5\",2,"), std::string::npos) << november;
}

// Token sums stop at the largest count instead of overflowing.
TEST(CsvExport, TokenSumsSaturate) {
  ExportFixture f;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  f.log.append({.date = kMidDecember, .project = "/p", .output = kMax, .write5m = kMax});
  f.log.append({.date = kMidDecember, .project = "/p", .output = 5, .write1h = 1});
  f.scan();
  const std::string text = f.store.exportCSV(kMidDecember);
  EXPECT_NE(text.find(",2,0,9223372036854775807,9223372036854775807,0,"), std::string::npos)
      << text;
}

// Amounts round from the exact binary value as printf's "%.4f" and "%.2f" do.
TEST(CsvExport, AmountsAndMarkup) {
  struct Case {
    const char* name;
    double markupPercent;
    double cost;
    std::string detailAmounts;
    std::string totals;
  };
  const std::vector<Case> cases{
      {"15 % markup", 15, 1.23456, "1.2346,1.42", "1.23,1.42"},
      {"no markup", 0, 1.23456, "1.2346,1.23", "1.23,1.23"},
      {"exact binary tie", 0, 0.125, "0.1250,0.12", "0.12,0.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFixture f({}, c.markupPercent);
    f.log.append({.date = kMidDecember, .dollars = c.cost, .project = "/p"});
    f.scan();
    const std::string text = f.store.exportCSV(kMidDecember);
    EXPECT_NE(text.find(",0,0,0," + c.detailAmounts + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Unassigned\"," + c.totals + "\n"), std::string::npos) << text;
  }
}

// A decimal comma for the whole process, as a German desktop session sets it.
class GermanNumbers {
 public:
  GermanNumbers() : oldGlobal_(std::locale()) {
    if (const char* old = std::setlocale(LC_ALL, nullptr)) oldC_ = old;
    cLocale_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!cLocale_) std::locale::global(std::locale(std::locale::classic(), new Comma));
  }
  ~GermanNumbers() {
    std::locale::global(oldGlobal_);
    std::setlocale(LC_ALL, oldC_.c_str());
  }
  bool cLocale() const { return cLocale_; }

 private:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  std::locale oldGlobal_;
  std::string oldC_ = "C";
  bool cLocale_ = false;
};

TEST(CsvExport, DecimalPointWhateverTheLocale) {
  ExportFixture f({}, 15);
  f.log.append({.date = kMidDecember, .dollars = 1.23456, .project = "/p"});
  f.scan();
  const std::string expected = f.store.exportCSV(kMidDecember);

  GermanNumbers german;
  // The locale is in force: formatting through it would write a comma.
  if (german.cLocale()) {
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 1.42);
    EXPECT_STREQ(printed, "1,42");
  } else {
    std::ostringstream streamed;
    streamed << 1.42;
    EXPECT_EQ(streamed.str(), "1,42");
  }
  EXPECT_EQ(f.store.exportCSV(kMidDecember), expected);
  std::ostringstream out;
  out.imbue(std::locale());
  f.store.exportCSV(kMidDecember, out);
  EXPECT_EQ(out.str(), expected);
  EXPECT_NE(expected.find(",1.2346,1.42\n"), std::string::npos) << expected;
}

}  // namespace
}  // namespace zarnivel
