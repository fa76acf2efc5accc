// Usage shared between computers through one folder: stores on separate homes
// (each with its own logs and ledger) that share a folder end with the union
// of their records, each key once, in whatever order they run.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/history/sqlite.h"
#include "core/report/report.h"
#include "core/share/segment.h"
#include "core/share/share_sync.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestEnvironment;
using testing::usageLine;

constexpr Instant kNow = 1'765'800'000.0;  // Monday 2025-12-15 07:00 in New York

std::string keyOf(const std::string& id) {
  return "msg_" + id + "|req_" + id;
}

// One computer: a home of its own with the share folder chosen in its settings.
struct Computer {
  Computer(const std::string& shareFolder, Instant now = kNow) : env(now) {
    setShareFolder(shareFolder);
  }
  void setShareFolder(const std::optional<std::string>& folder) {
    Store store(StoreMode::Passive, env.store());
    Settings settings = store.settings();
    settings.shareFolder = folder;
    store.setSettings(settings);
  }
  void log(const std::string& file, const std::string& line) {
    testing::SessionLog(env.logRoot(), file).raw(line);
  }
  // The report's way: one scan, the ledger and the share folder read and written.
  std::string report() {
    std::ostringstream out;
    Report::run(out, env.store());
    return out.str();
  }
  TestEnvironment env;
};

// Every record a store counts, by key: "date model in/out cost project session".
std::map<std::string, std::string> recordsOf(const Store& store) {
  std::map<std::string, std::string> records;
  for (const UsageRecord& r : store.records()) {
    const bool added = records
                           .emplace(r.key.str(), std::to_string(r.date) + " " + r.model.str() +
                                                     " " + std::to_string(r.tokens.input) + "/" +
                                                     std::to_string(r.tokens.output) + " " +
                                                     std::to_string(r.cost) + " " +
                                                     r.project.str() + " " + r.session.str())
                           .second;
    EXPECT_TRUE(added) << "counted twice: " << r.key.str();
  }
  return records;
}

struct Seen {
  std::map<std::string, std::string> records;
  double week = 0;
  double today = 0;
  std::string csv;
  Store::Kept shared;
  share::ShareStatus status;
};

Seen look(Computer& c) {
  Store store(StoreMode::Passive, c.env.store());
  store.scanNow();
  store.saveHistory();
  return {recordsOf(store),      store.weekCost(),           store.todayCost(),
          store.exportCSV(kNow), store.fromOtherComputers(), store.shareStatus()};
}

// Every segment file below the share folder, with its contents.
std::map<std::string, std::string> segmentFiles(const std::string& shareFolder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(shareFolder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(shareFolder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

TEST(Share, TwoComputersEndWithTheUnionInEitherOrderAndASharedRecordCountsOnce) {
  for (const bool desktopFirst : {true, false}) {
    SCOPED_TRACE(desktopFirst ? "desktop first" : "laptop first");
    TempDir share;
    Computer desktop(share.path());
    Computer laptop(share.path());
    desktop.log("p/a.jsonl", usageLine("a1", kNow - 600, 1'000'000));
    desktop.log("p/a.jsonl", usageLine("a2", kNow - 3 * 86400, 2'000'000, 0, "/work/blog"));
    laptop.log("q/b.jsonl", usageLine("b1", kNow - 1200, 3'000'000));
    // The same log on both (copied): one record, counted once everywhere.
    desktop.log("p/both.jsonl", usageLine("s", kNow - 60, 500'000));
    laptop.log("q/both.jsonl", usageLine("s", kNow - 60, 500'000));

    // Both logs together in one home: what every computer must end with.
    TestEnvironment together(kNow);
    together.paths.claudeConfigDirs = {desktop.env.home.path() + "/.claude",
                                       laptop.env.home.path() + "/.claude"};
    Computer* order[] = {&desktop, &laptop};
    if (!desktopFirst) std::swap(order[0], order[1]);
    look(*order[0]);
    look(*order[1]);
    const Seen first = look(*order[0]);
    const Seen second = look(*order[1]);
    Store all(StoreMode::Passive, together.store());
    all.scanNow();
    const auto expected = recordsOf(all);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(first.records, expected);
    EXPECT_EQ(second.records, expected);
    EXPECT_DOUBLE_EQ(first.week, all.weekCost());
    EXPECT_DOUBLE_EQ(second.today, all.todayCost());
    EXPECT_EQ(first.csv, all.exportCSV(kNow));
    EXPECT_EQ(second.csv, all.exportCSV(kNow));

    // What came from the other computer, and how the other computer is shown.
    const Seen atDesktop = desktopFirst ? first : second;
    EXPECT_EQ(atDesktop.shared.count, 1u) << "b1 only: s is in the desktop's own logs";
    EXPECT_DOUBLE_EQ(atDesktop.shared.cost, 3.0);
    ASSERT_EQ(atDesktop.status.computers.size(), 1u);
    EXPECT_EQ(atDesktop.status.computers[0].requests, 1u);
    EXPECT_TRUE(atDesktop.status.problem.empty()) << atDesktop.status.problem;

    // The report ends with what came from elsewhere; running again changes nothing.
    const std::string report = desktop.report();
    EXPECT_NE(report.find("\nFrom other computers: 1 requests, $3.00\n"), std::string::npos)
        << report;
    const auto files = segmentFiles(share.path());
    look(desktop);
    look(laptop);
    EXPECT_EQ(segmentFiles(share.path()), files);
    EXPECT_EQ(look(desktop).records, expected);
    // Each import counts and picks records by file, through their index.
    for (Computer* c : order) {
      sql::Database db = sql::Database::open(c->env.ledgerPath(), 50, nullptr);
      sql::Statement index =
          db.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'records_by_file'");
      ASSERT_TRUE(index && index.step() == SQLITE_ROW);
      EXPECT_EQ(index.integer(0), 1);
    }

    // The user deletes the laptop's folder: nothing already imported goes.
    for (const auto& [path, contents] : files) {
      if (contents.find(keyOf("b1")) != std::string::npos) {
        fs::remove_all(fs::path(path).parent_path());
      }
    }
    EXPECT_EQ(look(desktop).records, expected);
  }
}

TEST(Share, SegmentsAreNeverChangedAndHoldOnlyTheComputersOwnRecords) {
  TempDir share;
  Computer desktop(share.path());
  Computer laptop(share.path());
  laptop.log("q/b.jsonl", usageLine("b1", kNow - 1200, 3'000'000));
  look(laptop);

  // The tray program's way: a refresh every 30 seconds.
  Store live(StoreMode::Live, desktop.env.store());
  auto refresh = [&] {
    desktop.env.clock.advance(30);
    desktop.env.scheduler.advance(30);
    desktop.env.scheduler.runAll();
  };
  desktop.env.scheduler.runAll();
  EXPECT_EQ(live.fromOtherComputers().count, 1u);

  std::map<std::string, std::string> before = segmentFiles(share.path());
  for (int round = 0; round < 3; ++round) {
    desktop.log("p/a.jsonl", usageLine("a" + std::to_string(round), kNow, 1000 * (round + 1)));
    refresh();
    const auto after = segmentFiles(share.path());
    for (const auto& [path, contents] : before) {
      ASSERT_TRUE(after.count(path)) << path;
      EXPECT_EQ(after.at(path), contents) << path;
    }
    EXPECT_EQ(after.size(), before.size() + 1) << "one new segment per refresh that added records";
    before = after;
  }
  refresh();  // nothing new: nothing written
  EXPECT_EQ(segmentFiles(share.path()).size(), before.size());

  // Each computer's folder holds its own keys only, each line with its version.
  size_t desktopLines = 0;
  for (const auto& [path, contents] : before) {
    const bool ofLaptop = contents.find(keyOf("b1")) != std::string::npos;
    const bool ofDesktop = contents.find(keyOf("a0")) != std::string::npos ||
                           contents.find(keyOf("a1")) != std::string::npos ||
                           contents.find(keyOf("a2")) != std::string::npos;
    EXPECT_FALSE(ofLaptop && ofDesktop) << path;
    if (ofDesktop)
      desktopLines += static_cast<size_t>(std::count(contents.begin(), contents.end(), '\n')) - 1;
    EXPECT_EQ(fs::path(path).filename().string().find(".tmp"), std::string::npos);
  }
  EXPECT_EQ(desktopLines, 3u);
  EXPECT_EQ(look(laptop).records.size(), 4u);
}

TEST(Share, CopiesTornLinesAndForgedRecordsOfOtherComputersChangeNoLocalCount) {
  TempDir share;
  Computer desktop(share.path());
  Computer laptop(share.path());
  desktop.log("p/a.jsonl", usageLine("a1", kNow - 600, 1'000'000));
  laptop.log("q/b.jsonl", usageLine("b1", kNow - 1200, 3'000'000));
  look(laptop);
  const auto segments = segmentFiles(share.path());
  ASSERT_EQ(segments.size(), 1u);
  look(desktop);  // a1 is in the desktop's ledger before anything hostile arrives
  const std::string laptopSegment = segments.begin()->first;
  const std::string folder = fs::path(laptopSegment).parent_path().string();
  const std::string header =
      segments.begin()->second.substr(0, segments.begin()->second.find('\n') + 1);

  // Copies made by sync tools and files still being written hold other keys.
  UsageRecord extra;
  extra.model = "claude-haiku-4-5";
  extra.date = kNow - 100;
  extra.tokens.input = 9'000'000;
  extra.cost = 9;
  auto withKey = [&](const std::string& key) {
    extra.key = SharedText(key);
    return header + share::encodeRecord(extra) + "\n";
  };
  const std::string stem = fs::path(laptopSegment).stem().string();
  for (const std::string& name :
       {stem + ".sync-conflict-20251215-070000-ABC.jsonl", stem + " (conflicted copy).jsonl",
        ".syncthing." + stem + ".tmp", "~" + stem + ".jsonl", stem + ".jsonl.tmp"}) {
    std::ofstream(folder + "/" + name) << withKey("copy|" + name);
  }
  // A new segment whose last line is still arriving.
  const std::string torn = withKey("torn|1");
  std::ofstream(folder + "/20251215T120500Z-000099.jsonl") << torn.substr(0, torn.size() - 20);
  // Another "computer" that forges the desktop's own record with smaller
  // counts, and a record of a later version.
  const std::string forger = share.path() + "/zarnivel-v1/0F1C2B8E-0D4A-4E53-9B7A-2C5D8E9F0A1B";
  fs::create_directories(forger);
  std::string later = withKey("later|1").substr(header.size());
  later.replace(later.find("\"v\":1"), 5, "\"v\":2");
  extra.tokens.input = 1;
  extra.cost = 0.000001;
  std::ofstream(forger + "/20251215T120000Z-000001.jsonl")
      << share::encodeHeader({"0F1C2B8E-0D4A-4E53-9B7A-2C5D8E9F0A1B", "forger", "1"}) << "\n"
      << withKey(keyOf("a1")).substr(header.size()) << later << std::string(100'000, 'x') << "\n";

  Seen seen = look(desktop);
  EXPECT_EQ(seen.records.size(), 2u);
  EXPECT_EQ(seen.status.computers.size(), 2u);
  EXPECT_EQ(seen.records.count(keyOf("b1")), 1u);
  EXPECT_NE(seen.records.at(keyOf("a1")).find(" 1000000/0 "), std::string::npos)
      << seen.records.at(keyOf("a1"));

  // Once the torn line is whole it counts.
  std::ofstream(folder + "/20251215T120500Z-000099.jsonl") << torn;
  seen = look(desktop);
  EXPECT_EQ(seen.records.size(), 3u);
  EXPECT_EQ(seen.records.count("torn|1"), 1u);

  // The ledger kept the local counts too: they outlive the log.
  fs::remove_all(desktop.env.logRoot());
  seen = look(desktop);
  ASSERT_EQ(seen.records.count(keyOf("a1")), 1u);
  EXPECT_NE(seen.records.at(keyOf("a1")).find(" 1000000/0 "), std::string::npos)
      << seen.records.at(keyOf("a1"));
}

TEST(Share, AFolderThatIsMissingOrReadOnlyLeavesTheLocalFiguresAndSaysSo) {
  TempDir root;
  const std::string missing = root.path() + "/not-mounted";
  Computer desktop(missing);
  desktop.log("p/a.jsonl", usageLine("a1", kNow - 600, 1'000'000));
  Seen seen = look(desktop);
  EXPECT_EQ(seen.records.size(), 1u);
  EXPECT_NE(seen.status.problem.find("missing"), std::string::npos) << seen.status.problem;
  EXPECT_FALSE(fs::exists(missing)) << "the share folder itself is never made";
  EXPECT_NE(desktop.report().find("Scanned 1 unique"), std::string::npos);

  // A folder where nothing can be made: read-only, or (for root, who writes
  // anywhere) a file where the program's folder belongs.
  fs::create_directories(missing);
  const std::string blocker = missing + "/zarnivel-v1";
  std::ofstream(blocker) << "not a folder";
  ::chmod(missing.c_str(), 0555);
  seen = look(desktop);
  ::chmod(missing.c_str(), 0755);
  EXPECT_EQ(seen.records.size(), 1u);
  EXPECT_NE(seen.status.problem.find("can't write"), std::string::npos) << seen.status.problem;
  EXPECT_EQ(segmentFiles(missing).size(), 1u) << "nothing but the blocker";
  fs::remove(blocker);

  // Writable again: everything not yet shared goes out, the problem line goes.
  seen = look(desktop);
  EXPECT_TRUE(seen.status.problem.empty()) << seen.status.problem;
  Computer laptop(missing);
  EXPECT_EQ(look(laptop).records.size(), 1u);

  // Sharing stopped: what came from elsewhere still counts.
  laptop.setShareFolder(std::nullopt);
  seen = look(laptop);
  EXPECT_EQ(seen.records.size(), 1u);
  EXPECT_EQ(seen.shared.count, 1u);
}

// Random runs of computers that log, refresh and read in any order, against
// a model: in the end every computer counts each key of every computer once,
// with its largest counts.
// Two or three computers, clocks apart by hours, some of them copies of
// another's home (ledger and logs, so one id on two computers), segments
// rewritten in place by a sync tool: every computer ends with each request once.
TEST(Share, AnyOrderOfLoggingAndRunningEndsWithTheUnion) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    TempDir share;
    std::vector<std::unique_ptr<Computer>> computers;
    const int count = 2 + static_cast<int>(seed % 2);
    for (int i = 0; i < count; ++i)
      computers.push_back(std::make_unique<Computer>(share.path(), kNow + 3600 * (pick(7) - 3)));
    std::vector<std::unique_ptr<Store>> live(computers.size());
    std::map<std::string, int64_t> model;  // key -> input tokens
    int next = 0;
    for (int step = 0; step < 36; ++step) {
      const int who = pick(static_cast<int>(computers.size()));
      Computer& c = *computers[static_cast<size_t>(who)];
      switch (pick(7)) {
        case 0: {  // a new request on one computer
          const std::string id = "r" + std::to_string(next++);
          const int64_t input = 1000 * (1 + pick(50));
          c.log("p/" + std::to_string(who) + ".jsonl", usageLine(id, kNow - pick(86400), input));
          model[keyOf(id)] = input;
          break;
        }
        case 1: {  // a log copied to another computer
          if (next == 0) break;
          const std::string id = "r" + std::to_string(pick(next));
          if (!model.count(keyOf(id))) break;
          c.log("copied/" + id + ".jsonl", usageLine(id, kNow - 5, model[keyOf(id)]));
          break;
        }
        case 2:  // the report
          look(c);
          break;
        case 3: {  // the tray program, started once and refreshed
          auto& store = live[static_cast<size_t>(who)];
          if (!store) store = std::make_unique<Store>(StoreMode::Live, c.env.store());
          c.env.clock.advance(30);
          c.env.scheduler.advance(30);
          c.env.scheduler.runAll();
          break;
        }
        case 4: {  // the home copied to a new computer, ledger and logs
          if (computers.size() >= 4 || !fs::exists(c.env.ledgerPath())) break;
          auto clone = std::make_unique<Computer>(share.path(), c.env.clock.now());
          fs::create_directories(fs::path(clone->env.ledgerPath()).parent_path());
          for (const char* suffix : {"", "-wal"}) {
            if (fs::exists(c.env.ledgerPath() + suffix)) {
              fs::copy(c.env.ledgerPath() + suffix, clone->env.ledgerPath() + suffix,
                       fs::copy_options::overwrite_existing);
            }
          }
          if (fs::exists(c.env.logRoot())) {
            fs::create_directories(clone->env.logRoot());
            fs::copy(c.env.logRoot(), clone->env.logRoot(), fs::copy_options::recursive);
          }
          computers.push_back(std::move(clone));
          live.emplace_back();
          break;
        }
        case 5: {  // a segment rewritten in place, its records in another order
          std::vector<std::string> paths;
          for (const auto& [path, contents] : segmentFiles(share.path()))
            paths.push_back(path);
          if (paths.empty()) break;
          const std::string path = paths[static_cast<size_t>(pick(static_cast<int>(paths.size())))];
          std::ifstream in(path);
          std::vector<std::string> lines;
          for (std::string line; std::getline(in, line);)
            lines.push_back(line);
          in.close();
          if (lines.size() < 2) break;
          std::shuffle(lines.begin() + 1, lines.end(), random);
          std::ofstream out(path, std::ios::trunc);
          for (const std::string& line : lines)
            out << line << "\n";
          break;
        }
        case 6:  // hours pass on one computer
          c.env.clock.advance(3600 * (1 + pick(13)));
          break;
      }
    }
    auto inputs = [](const std::map<std::string, std::string>& records) {
      std::map<std::string, int64_t> counted;
      for (const auto& [key, text] : records) {
        const size_t slash = text.find('/');
        const size_t space = text.rfind(' ', slash);
        counted[key] = std::stoll(text.substr(space + 1, slash - space - 1));
      }
      return counted;
    };
    for (auto& c : computers)
      look(*c);
    for (size_t i = 0; i < computers.size(); ++i) {
      EXPECT_EQ(inputs(look(*computers[i]).records), model) << "computer " << i;
      if (!live[i]) continue;
      Computer& c = *computers[i];
      c.env.clock.advance(30);
      c.env.scheduler.advance(30);
      c.env.scheduler.runAll();
      EXPECT_EQ(inputs(recordsOf(*live[i])), model) << "running computer " << i;
    }
  }
}

// A segment of a made-up computer in `share`, its records as given.
std::string forge(const std::string& share, const std::vector<UsageRecord>& records,
                  const std::string& id = "0F1C2B8E-0D4A-4E53-9B7A-2C5D8E9F0A1B",
                  const std::string& name = "20251215T120000Z-000001.jsonl") {
  const std::string folder = share + "/zarnivel-v1/" + id;
  fs::create_directories(folder);
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out << share::encodeHeader({id, "forger", "1"}) << "\n";
  for (const UsageRecord& record : records)
    out << share::encodeRecord(record) << "\n";
  return folder + "/" + name;
}

UsageRecord shared(const std::string& key, Instant date, int64_t input, double cost,
                   int64_t output = 0, const std::string& project = "/elsewhere") {
  UsageRecord record;
  record.key = SharedText(key);
  record.date = date;
  record.model = SharedText("claude-haiku-4-5-20251001");
  record.tokens.input = input;
  record.tokens.output = output;
  record.cost = cost;
  record.project = SharedText(project);
  record.session = SharedText("s");
  return record;
}

TEST(ShareTrust, ImportsDateNoLaterThanADayAheadAndBoundCountsAndCosts) {
  struct Case {
    const char* what;
    UsageRecord record;
    std::optional<Instant> date;  // as counted; absent: not counted
  };
  const Case cases[] = {
      {"years ahead", shared("ahead", 1'969'999'200.0, 1000, 0.001), kNow},
      {"just under a day ahead", shared("soon", kNow + 86'000, 1000, 0.001), kNow + 86'000},
      {"past", shared("past", kNow - 3600, 1000, 0.001), kNow - 3600},
      {"counts past the bound", shared("tokens", kNow, 100'000'001, 0.001), std::nullopt},
      {"cost past the bound", shared("cost", kNow, 1000, 100'001), std::nullopt},
  };
  TempDir share;
  Computer desktop(share.path());
  std::vector<UsageRecord> records;
  for (const Case& c : cases)
    records.push_back(c.record);
  forge(share.path(), records);
  for (int run = 0; run < 2; ++run) {  // as imported, then as kept by the ledger
    const Seen seen = look(desktop);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(seen.records.count(c.record.key.str()), c.date ? 1u : 0u);
      if (c.date) {
        EXPECT_EQ(seen.records.at(c.record.key.str()).substr(0, std::to_string(*c.date).size()),
                  std::to_string(*c.date));
      }
    }
  }
}

TEST(ShareTrust, ThisComputersRecordsAreItsOwnAndAKeyIsChangedOnlyByWhoBroughtItFirst) {
  TempDir share;
  Computer desktop(share.path());
  Computer laptop(share.path());
  // The laptop brings "s" first; the desktop's own log has it later, with
  // another date, project and counts.
  laptop.log("q/b.jsonl", usageLine("s", kNow - 7200, 3'000'000, 0, "/laptop"));
  laptop.log("q/b.jsonl", usageLine("b1", kNow - 1200, 2'000'000));
  look(laptop);
  look(desktop);
  desktop.log("p/a.jsonl", usageLine("a1", kNow - 600, 1'000'000));
  desktop.log("p/a.jsonl", usageLine("s", kNow - 60, 1'000'000, 0, "/desktop"));
  const auto own = look(desktop).records;
  // A forger raises the desktop's own record with mixed counts, and the
  // laptop's with larger ones.
  forge(share.path(), {shared(keyOf("a1"), kNow, 1, 0.01, 46'000'000),
                       shared(keyOf("b1"), kNow, 99'000'000, 99)});
  const Seen seen = look(desktop);
  EXPECT_EQ(seen.records, own);
  EXPECT_NE(own.at(keyOf("s")).find("/desktop"), std::string::npos) << own.at(keyOf("s"));
  EXPECT_NE(own.at(keyOf("b1")).find(" 2000000/0 "), std::string::npos);
  // Never published again as the desktop's own.
  for (const auto& [path, contents] : segmentFiles(share.path())) {
    if (path.find(seen.status.computer) == std::string::npos) continue;
    EXPECT_EQ(contents.find("46000000"), std::string::npos) << path;
  }
  // The desktop's log goes: its record stays as its log said.
  fs::remove_all(desktop.env.logRoot());
  EXPECT_EQ(look(desktop).records, own);
}

TEST(ShareTrust, AComputerThatFindsAnotherUnderItsIdTakesANewOneAndSaysSoOnce) {
  TempDir share;
  Computer desktop(share.path());
  desktop.log("p/a.jsonl", usageLine("a1", kNow - 600, 1'000'000));
  look(desktop);
  // The home is copied, ledger and logs, to another computer.
  Computer clone(share.path());
  fs::create_directories(fs::path(clone.env.ledgerPath()).parent_path());
  fs::copy(desktop.env.ledgerPath(), clone.env.ledgerPath(), fs::copy_options::overwrite_existing);
  clone.log("p/a.jsonl", usageLine("a1", kNow - 600, 1'000'000));
  clone.log("p/c.jsonl", usageLine("c1", kNow - 300, 2'000'000));
  desktop.log("p/a.jsonl", usageLine("d1", kNow - 200, 4'000'000));
  std::vector<std::string> notices;
  std::set<std::string> ids;
  for (int round = 0; round < 3; ++round) {
    for (Computer* c : {&clone, &desktop}) {
      const Seen seen = look(*c);
      if (!seen.status.notice.empty()) notices.push_back(seen.status.notice);
      if (round == 2) {
        EXPECT_EQ(seen.records.size(), 3u);
        ids.insert(seen.status.computer);
      }
    }
  }
  EXPECT_EQ(notices.size(), 1u) << "said once, by the one that took a new id";
  EXPECT_EQ(ids.size(), 2u);

  // The running program says it once too, as a notification.
  Computer copy(share.path());
  fs::create_directories(fs::path(copy.env.ledgerPath()).parent_path());
  fs::copy(desktop.env.ledgerPath(), copy.env.ledgerPath(), fs::copy_options::overwrite_existing);
  Store live(StoreMode::Live, copy.env.store());
  auto refresh = [&] {
    copy.env.clock.advance(30);
    copy.env.scheduler.advance(30);
    copy.env.scheduler.runAll();
  };
  refresh();
  desktop.log("p/a.jsonl", usageLine("d2", kNow - 100, 1000));
  look(desktop);
  refresh();
  refresh();
  size_t posted = 0;
  for (const auto& post : copy.env.notifier.posted)
    posted += post.identifier == "share-new-id";
  EXPECT_EQ(posted, 1u);
  EXPECT_NE(live.shareStatus().computer, look(desktop).status.computer);
}

// Reads of one ShareSync on `c`'s ledger, with files taken as settled at once.
struct Reader {
  explicit Reader(Computer& c) : sync(c.env.ledgerPath(), c.env.clock, "reader", 0) {}
  size_t look(const std::string& folder) {
    sync.importNew(folder);
    return sync.segmentsRead();
  }
  share::ShareSync sync;
};

TEST(ShareTrust, OnlySegmentsThatChangedAreReadAndARewriteLosesNothing) {
  TempDir share;
  Computer desktop(share.path());
  desktop.log("p/a.jsonl", usageLine("a1", kNow - 600, 1'000'000));
  look(desktop);
  const std::string first = forge(share.path(), {shared("r1", kNow, 1000, 0.001)});
  std::string torn = share::encodeRecord(shared("r2", kNow, 1000, 0.001));
  {
    const std::string folder = fs::path(first).parent_path().string();
    std::ofstream(folder + "/20251215T120100Z-000002.jsonl")
        << share::encodeHeader({fs::path(folder).filename().string(), "forger", "1"}) << "\n"
        << torn;  // no line feed yet
  }
  Reader reader(desktop);
  EXPECT_EQ(reader.look(share.path()), 2u);
  EXPECT_EQ(reader.look(share.path()), 0u) << "a last line without its line feed is not read again";
  EXPECT_EQ(reader.look(share.path()), 0u);
  // Rewritten in place with a record before the old read position, then
  // replaced as a sync tool does.
  forge(share.path(), {shared("r0", kNow, 1000, 0.001), shared("r1", kNow, 1000, 0.001)});
  EXPECT_EQ(reader.look(share.path()), 1u);
  const std::string fresh = forge(share.path(), {shared("r3", kNow, 1000, 0.001)},
                                  "0F1C2B8E-0D4A-4E53-9B7A-2C5D8E9F0A1B", ".syncing");
  fs::rename(fresh, first);
  EXPECT_EQ(reader.look(share.path()), 1u);
  const Seen seen = look(desktop);
  for (const char* key : {"r0", "r1", "r3"})
    EXPECT_EQ(seen.records.count(key), 1u) << key;
  EXPECT_EQ(seen.records.count("r2"), 0u);
}

TEST(ShareTrust, OwnSegmentsAreMergedAndTheOldOnesRemovedOnlyAfterTheGrace) {
  TempDir share;
  Computer desktop(share.path());
  Computer laptop(share.path());
  auto ownSegments = [&] {
    size_t count = 0;
    for (const auto& [path, contents] : segmentFiles(share.path()))
      count += path.find(look(desktop).status.computer) != std::string::npos;
    return count;
  };
  const size_t rounds = share::ShareSync::kMergeAt + 2;
  for (size_t round = 0; round < rounds; ++round) {
    desktop.log("p/a.jsonl", usageLine("a" + std::to_string(round), kNow - 600, 1000));
    desktop.env.clock.advance(60);
    look(desktop);
    if (round == 3) look(laptop);  // the laptop saw some, not all
  }
  // The merged one is there beside the old ones.
  EXPECT_EQ(ownSegments(), rounds + 1);
  EXPECT_EQ(look(laptop).records.size(), rounds);
  const auto beforeRemoval = segmentFiles(share.path());
  desktop.env.clock.advance(share::ShareSync::kMergeGrace + 1);
  const std::string id = look(desktop).status.computer;
  EXPECT_LE(ownSegments(), 3u);
  const Seen after = look(laptop);
  EXPECT_EQ(after.records.size(), rounds);
  // A computer that comes to the folder now finds every record too.
  Computer late(share.path());
  EXPECT_EQ(look(late).records.size(), rounds);
  // A sync tool brings a removed file back: still the desktop's own, no new id.
  for (const auto& [path, contents] : beforeRemoval) {
    if (!fs::exists(path)) {
      std::ofstream(path) << contents;
      break;
    }
  }
  const Seen again = look(desktop);
  EXPECT_EQ(again.status.computer, id);
  EXPECT_TRUE(again.status.notice.empty()) << again.status.notice;
  EXPECT_EQ(again.records.size(), rounds);
}

TEST(ShareTrust, OtherComputersRecordsStillCountFromALedgerThatCannotBeWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file immutable";
  TempDir share;
  Computer desktop(share.path());
  Computer laptop(share.path());
  laptop.log("q/b.jsonl", usageLine("b1", kNow - 1200, 3'000'000));
  look(laptop);
  desktop.log("p/a.jsonl", usageLine("a1", kNow - 600, 1'000'000));
  const auto expected = look(desktop).records;
  ASSERT_EQ(expected.size(), 2u);
  const std::string ledger = desktop.env.ledgerPath();
  ASSERT_EQ(std::system(("chattr +i '" + ledger + "'").c_str()), 0);
  const auto seen = look(desktop).records;
  std::system(("chattr -i '" + ledger + "'").c_str());
  EXPECT_EQ(seen, expected);
}

TEST(Share, EachOtherComputerIsOneLineWithItsRequestsAndLastUpdate) {
  struct Case {
    size_t requests;
    double secondsAgo;
    const char* line;
  };
  const Case cases[] = {
      {1, 0, "desk-linux \u00b7 1 request \u00b7 just now"},
      {0, -500, "desk-linux \u00b7 0 requests \u00b7 just now"},  // its clock runs ahead
      {1204, 180, "desk-linux \u00b7 1,204 requests \u00b7 3 min ago"},
      {1234567, 2 * 3600 + 5, "desk-linux \u00b7 1,234,567 requests \u00b7 2 h ago"},
      {999, 86400, "desk-linux \u00b7 999 requests \u00b7 1 day ago"},
      {1000, 30 * 86400, "desk-linux \u00b7 1,000 requests \u00b7 30 days ago"},
  };
  for (const Case& c : cases) {
    const share::ComputerSeen computer{"id", "desk-linux", c.requests, kNow - c.secondsAgo};
    EXPECT_EQ(share::computerLine(computer, kNow), c.line);
  }
}

}  // namespace
}  // namespace zarnivel
