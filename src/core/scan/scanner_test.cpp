#include "core/scan/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "core/pricing/pricing.h"
#include "core/scan/line_parser.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr Instant kNow = 1'765'800'000.0;

std::string usage(const std::string& id, const std::string& request, int64_t output,
                  const std::string& session = "s1",
                  const std::string& model = "claude-sonnet-4-5") {
  std::string line = R"({"type":"assistant","sessionId":")" + session + R"(")";
  if (!request.empty()) line += R"(,"requestId":")" + request + R"(")";
  line += R"(,"timestamp":"2025-06-01T10:00:00Z","cwd":"/work","message":{)";
  if (!id.empty()) line += R"("id":")" + id + R"(",)";
  line += R"("model":")" + model + R"(","usage":{"input_tokens":100,"output_tokens":)" +
          std::to_string(output) + "}}}\n";
  return line;
}

std::string prompt(const std::string& text, const std::string& session = "s1") {
  return R"({"type":"user","sessionId":")" + session + R"(","message":{"content":")" + text +
         "\"}}\n";
}

class ScannerTest : public ::testing::Test {
 protected:
  std::string root() const { return dir.path() + "/projects"; }

  void write(const std::string& relative, const std::string& text, bool append = false) {
    const fs::path path = fs::path(root()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
  }
  void append(const std::string& relative, const std::string& text) { write(relative, text, true); }

  TempDir dir;
  FakeClock clock{kNow};
  Scanner scanner{{root()}, clock};
};

TEST_F(ScannerTest, GrowingSnapshotsOfOneMessageMergeToTheLargestCounts) {
  write("p/a.jsonl", usage("m1", "r1", 3) + usage("m1", "r1", 3) + usage("m1", "r1", 278) +
                         usage("m1", "r1", 3) + usage("m1", "r2", 9));
  const auto records = scanner.scan();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].key, "m1|r1");
  EXPECT_EQ(records[0].tokens, (Tokens{100, 278, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(records[0].cost,
                   Pricing::requestCost("claude-sonnet-4-5", {100, 278, 0, 0, 0}, 1, 0));
  EXPECT_EQ(records[1].key, "m1|r2");
  EXPECT_EQ(scanner.duplicateLines(), 3);

  // A record handed on never changes: a later, larger snapshot only counts as a duplicate.
  append("p/a.jsonl", usage("m1", "r1", 999));
  EXPECT_TRUE(scanner.scan().empty());
  EXPECT_EQ(scanner.duplicateLines(), 4);
}

TEST_F(ScannerTest, MergeKeepsTheFirstLinesOtherFieldsAndSpeed) {
  write(
      "a.jsonl",
      R"({"sessionId":"s","requestId":"r","timestamp":"2025-06-01T10:00:00Z","cwd":"/one","message":{"id":"m","model":"claude-sonnet-4-5","usage":{"output_tokens":5,"speed":"fast","server_tool_use":{"web_search_requests":2}}}})"
      "\n"
      R"({"sessionId":"s","requestId":"r","timestamp":"2025-06-02T10:00:00Z","cwd":"/two","message":{"id":"m","model":"claude-sonnet-4-5","usage":{"output_tokens":4,"input_tokens":8,"server_tool_use":{"web_search_requests":1}}}})"
      "\n");
  const auto records = scanner.scan();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].project, "/one");
  EXPECT_DOUBLE_EQ(records[0].date, 1748772000.0);
  EXPECT_EQ(records[0].tokens, (Tokens{8, 5, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(records[0].cost,
                   Pricing::requestCost("claude-sonnet-4-5", {8, 5, 0, 0, 0}, 2, 2));
}

TEST_F(ScannerTest, KeysAreCountedOnceAcrossFilesAndScans) {
  write("p/a.jsonl", usage("m1", "r1", 1));
  write("q/b.jsonl", usage("m1", "r1", 1) + usage("m2", "", 1));
  auto records = scanner.scan();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].key, "m2|");
  EXPECT_EQ(scanner.duplicateLines(), 1);

  // Other models are neither counted nor remembered, however often they repeat.
  append("q/b.jsonl", usage("g1", "r", 1, "s1", "gpt-4o") + usage("g1", "r", 1, "s1", "gpt-4o"));
  EXPECT_TRUE(scanner.scan().empty());
  EXPECT_EQ(scanner.duplicateLines(), 1);
}

TEST_F(ScannerTest, LinesWithoutMessageIdAreKeyedByTheirBytesAndOccurrence) {
  const std::string line = usage("", "r1", 1);
  write("a.jsonl", line + line);
  auto records = scanner.scan();
  ASSERT_EQ(records.size(), 2u) << "a repeat within a file is another request";
  EXPECT_NE(records[0].key, records[1].key);
  EXPECT_EQ(std::string_view(records[0].key).find('|'), std::string_view::npos)
      << "never the key of a line with a message id";
  write("a.jsonl", line);  // truncated: read again from the start
  EXPECT_TRUE(scanner.scan().empty()) << "the same line again";
  EXPECT_EQ(scanner.duplicateLines(), 1);
  write("b.jsonl", line);  // a copy of the line in another file
  EXPECT_TRUE(scanner.scan().empty());
  Scanner again({root()}, clock);
  records = again.scan();
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(ScannerTest, PromptsFollowReadingOrderPerSession) {
  write("p/1.jsonl",
        prompt("first") + usage("m1", "r", 1) + prompt("meta", "s2") + usage("m2", "r", 1, "s2"));
  // Path order: "p/1" before "p/2"; the session's prompt carries across files.
  write("p/2.jsonl", usage("m3", "r", 1) + prompt("second") + usage("m4", "r", 1));
  auto records = scanner.scan();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].prompt, "first");
  EXPECT_EQ(records[1].prompt, "meta");
  EXPECT_EQ(records[2].prompt, "first");
  EXPECT_EQ(records[3].prompt, "second");

  // A meta line does not replace the prompt; a line without a session id uses the file name.
  append("p/2.jsonl",
         R"({"type":"user","isMeta":true,"sessionId":"s1","message":{"content":"caveat"}})"
         "\n"
         R"({"type":"user","message":{"content":"by file"}})"
         "\n" +
             usage("m5", "r", 1) +
             R"({"requestId":"r","message":{"id":"m6","model":"claude-x","usage":{}}})"
             "\n");
  records = scanner.scan();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].prompt, "second");
  EXPECT_EQ(records[1].session, "2");
  EXPECT_EQ(records[1].prompt, "by file");

  write("p/3.jsonl", usage("m7", "r", 1, "fresh"));
  records = scanner.scan();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].prompt, "");
}

TEST_F(ScannerTest, RecordsShareTextsAcrossScansAndOutliveTheScanner) {
  auto own = std::make_unique<Scanner>(std::vector{root()}, clock);
  write("p/a.jsonl", prompt("fix it") + usage("m1", "r1", 3));
  const std::vector<UsageRecord> first = own->scan();
  append("p/a.jsonl", usage("m2", "r2", 4));
  const std::vector<UsageRecord> second = own->scan();
  own.reset();

  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  for (SharedText UsageRecord::*field :
       {&UsageRecord::model, &UsageRecord::project, &UsageRecord::session, &UsageRecord::prompt}) {
    EXPECT_EQ((first[0].*field).identity(), (second[0].*field).identity());
  }
  EXPECT_EQ(second[0].model, "claude-sonnet-4-5");
  EXPECT_EQ(second[0].project, "/work");
  EXPECT_EQ(second[0].session, "s1");
  EXPECT_EQ(second[0].prompt, "fix it");
}

TEST_F(ScannerTest, ReadsOnlyCompleteNewLines) {
  const std::string first = usage("m1", "r", 1);
  const std::string second = usage("m2", "r", 1);
  write("a.jsonl", first + second.substr(0, 40));  // the last line is still being written
  ASSERT_EQ(scanner.scan().size(), 1u);
  append("a.jsonl", second.substr(40));
  auto records = scanner.scan();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "m2|r");
  EXPECT_TRUE(scanner.scan().empty());  // nothing appended
  EXPECT_EQ(scanner.duplicateLines(), 0);

  write("b.jsonl", usage("m3", "r", 1).substr(0, 50));  // no line feed at all
  EXPECT_TRUE(scanner.scan().empty());
  write("b.jsonl", usage("m3", "r", 1));
  EXPECT_EQ(scanner.scan().size(), 1u);

  std::string crlf = usage("m4", "r", 1);
  crlf.insert(crlf.size() - 1, "\r");
  write("c.jsonl", crlf + "\n\n");
  EXPECT_EQ(scanner.scan().size(), 1u);
}

// A crash's zero-filled tail or a stray binary file holds a "line" of any
// length: it is passed over, and the read position moves past it, so it is
// neither buffered whole nor read again at the next scan.
TEST_F(ScannerTest, LinesLongerThanAnyUsageLineArePassedOverOnce) {
  const std::string huge(LineParser::kLongestLine + 1024, '\0');
  write("a.jsonl", usage("m1", "r", 1) + huge);
  auto records = scanner.scan();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(scanner.lastRead().size(), 1u);
  EXPECT_EQ(scanner.lastRead()[0].offset, fs::file_size(fs::path(root()) / "a.jsonl"));
  append("a.jsonl", "\n" + usage("m2", "r", 1));
  records = scanner.scan();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "m2|r");

  // Ended by a line feed within the file, and read in one go with what follows.
  write("b.jsonl", usage("m3", "r", 1) + std::string(LineParser::kLongestLine + 1, 'x') + "\n" +
                       usage("m4", "r", 1));
  records = scanner.scan();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].key, "m4|r");
}

TEST_F(ScannerTest, ShrunkFilesAreReadAgainFromTheStart) {
  write("a.jsonl", usage("m1", "r", 1) + usage("m2", "r", 1) + usage("m3", "r", 1));
  ASSERT_EQ(scanner.scan().size(), 3u);
  write("a.jsonl", usage("m1", "r", 1) + usage("m4", "r", 1));
  auto records = scanner.scan();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "m4|r");
  EXPECT_EQ(scanner.duplicateLines(), 1);

  // Rewritten to a larger size: its bytes before the read position changed, so
  // it is read again from its start (the new line is the one new record).
  const size_t oldSize = fs::file_size(fs::path(root()) / "a.jsonl");
  write("a.jsonl", std::string(oldSize - 1, ' ') + "\n" + usage("m5", "r", 1));
  records = scanner.scan();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "m5|r");
}

// A truncation below the read position starts the read position and the
// occurrence table again together, also while no whole line is there yet: a
// repeated line without a message id then gets the key a first reading gives.
TEST_F(ScannerTest, TruncationRestartsReadPositionAndOccurrencesTogether) {
  const std::string line = usage("", "r1", 1);
  for (const std::string& truncated : {std::string(), line.substr(0, line.size() / 2)}) {
    SCOPED_TRACE(truncated.empty() ? "truncated to nothing" : "truncated to part of a line");
    Scanner running({root() + "/" + std::to_string(truncated.size())}, clock);
    const std::string file = std::to_string(truncated.size()) + "/a.jsonl";
    write(file, line);
    ASSERT_EQ(running.scan().size(), 1u);
    write(file, truncated);
    EXPECT_TRUE(running.scan().empty());
    write(file, line + line);
    const auto records = running.scan();
    Scanner fresh({root() + "/" + std::to_string(truncated.size())}, clock);
    const auto expected = fresh.scan();
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(records.size(), 1u) << "the second occurrence is a request of its own";
    EXPECT_EQ(records[0].key, expected[1].key);
    EXPECT_EQ(running.duplicateLines(), 1);
  }
}

// Many short random histories of appends (in pieces that split lines),
// truncations and deletions of two logs whose lines often repeat byte for byte
// without a message id: after every scan, each key a fresh scanner finds in
// the logs as they are has been handed out by the running scanner.
TEST_F(ScannerTest, RunningScannerHandsOutEveryKeyAFreshScanFinds) {
  std::mt19937 random(30);
  const std::string lines[] = {usage("", "r1", 1), usage("", "r2", 2), usage("m1", "r", 3),
                               prompt("again")};
  for (int history = 0; history < 150; ++history) {
    const std::string folder = "h" + std::to_string(history);
    std::string contents[2];
    Scanner running({root() + "/" + folder}, clock);
    std::set<std::string> handedOut;
    for (int step = 0; step < 10; ++step) {
      const int f = static_cast<int>(random() % 2);
      const std::string name = folder + "/log" + std::to_string(f) + ".jsonl";
      std::string& text = contents[f];
      switch (random() % 5) {
        case 0:  // truncated to a prefix, often within a line
          text.resize(text.empty() ? 0 : random() % text.size());
          write(name, text);
          break;
        case 1:
          text.clear();
          fs::remove(fs::path(root()) / name);
          break;
        default: {
          std::string more;
          for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
            more += lines[random() % std::size(lines)];
          more.resize(1 + random() % more.size());  // perhaps a part line, finished later
          text += more;
          append(name, more);
        }
      }
      for (const UsageRecord& r : running.scan())
        handedOut.insert(std::string(r.key));
      Scanner fresh({root() + "/" + folder}, clock);
      for (const UsageRecord& r : fresh.scan()) {
        ASSERT_TRUE(handedOut.count(std::string(r.key)))
            << "history " << history << " step " << step << ": " << r.key.view();
      }
    }
  }
}

TEST_F(ScannerTest, FindsLogFilesAtAnyDepthInPathOrder) {
  write("a/s.jsonl", usage("in-a", "r", 1));
  write("a-x/s.jsonl", usage("in-a-x", "r", 1));  // "-" sorts before "/"
  write(".hidden/deep/er/t.jsonl", usage("hidden", "r", 1));
  write("b/UPPER.JSONL", usage("upper", "r", 1));
  write("b/plain.json", usage("json", "r", 1));
  write("b/s.jsonl.bak", usage("bak", "r", 1));
  write("c/folder.jsonl/inner.jsonl", usage("inner", "r", 1));  // a folder named like a log
  std::vector<std::string> keys;
  for (const UsageRecord& r : scanner.scan())
    keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hidden|r", "in-a-x|r", "in-a|r", "inner|r"}));

  // Same name in two folders: separate read positions.
  append("a/s.jsonl", usage("a2", "r", 1));
  append("a-x/s.jsonl", usage("ax2", "r", 1));
  EXPECT_EQ(scanner.scan().size(), 2u);
}

TEST_F(ScannerTest, UnreadableFoldersArePassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  write("locked/a.jsonl", usage("m1", "r", 1));
  write("open/b.jsonl", usage("m2", "r", 1));
  ::chmod((root() + "/locked").c_str(), 0);
  const auto records = scanner.scan();
  ::chmod((root() + "/locked").c_str(), 0755);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].key, "m2|r");
}

TEST_F(ScannerTest, MissingRootYieldsNothing) {
  Scanner missing({dir.path() + "/nowhere"}, clock);
  EXPECT_TRUE(missing.scan().empty());
  EXPECT_EQ(missing.root(), dir.path() + "/nowhere");
}

// Lines a message writes while it streams all carry the same usage here, as a
// record never changes once a scan has handed it on.
// Sessions and message ids are the file's own (`tag`), so that the order in
// which files are read does not matter.
std::string sampleLog(std::mt19937& random, const std::string& tag) {
  std::string log;
  for (int i = 0; i < 60; ++i) {
    const std::string session = tag + "s" + std::to_string(random() % 3);
    log += prompt("prompt " + std::to_string(i), session);
    const int lines = 1 + static_cast<int>(random() % 3);
    for (int j = 0; j < lines; ++j) {
      log += usage(tag + "m" + std::to_string(i % 50), "r", i % 50, session);
    }
    if (i % 7 == 0) log += "{\"type\":\"summary\"}\n";
  }
  return log;
}

TEST_F(ScannerTest, AppendingInPiecesGivesTheSameRecordsAsReadingWhole) {
  std::mt19937 random(20250601);
  const std::string logA = sampleLog(random, "a");
  const std::string logB = sampleLog(random, "b");

  write("whole/a.jsonl", logA);
  write("whole/b.jsonl", logB);
  Scanner whole({root() + "/whole"}, clock);
  const auto expected = whole.scan();

  Scanner pieces({root() + "/pieces"}, clock);
  std::vector<UsageRecord> got;
  size_t atA = 0, atB = 0;
  write("pieces/a.jsonl", "");
  write("pieces/b.jsonl", "");
  while (atA < logA.size() || atB < logB.size()) {
    const size_t n = 1 + random() % 300;
    if (random() % 2 == 0 && atA < logA.size()) {
      append("pieces/a.jsonl", logA.substr(atA, n));
      atA += n;
    } else if (atB < logB.size()) {
      append("pieces/b.jsonl", logB.substr(atB, n));
      atB += n;
    }
    for (UsageRecord& r : pieces.scan())
      got.push_back(std::move(r));
  }
  // Within one scan files come in path order; across scans in time order.
  auto byKey = [](std::vector<UsageRecord> v) {
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.key < b.key; });
    return v;
  };
  EXPECT_EQ(byKey(got), byKey(expected));
  EXPECT_EQ(pieces.duplicateLines(), whole.duplicateLines());
}

TEST_F(ScannerTest, RecordsDoNotDependOnTheNumberOfWorkers) {
  std::mt19937 random(7);
  for (int f = 0; f < 12; ++f) {
    // Shared tags: prompts and duplicates cross files, so replay order matters.
    write("p" + std::to_string(f % 4) + "/" + std::to_string(f) + ".jsonl",
          sampleLog(random, std::to_string(f % 3)));
  }
  Scanner one({root()}, clock, {.workers = 1});
  Scanner two({root()}, clock, {.workers = 2});
  Scanner three({root()}, clock, {.workers = 3});
  const auto expected = one.scan();
  EXPECT_EQ(two.scan(), expected);
  EXPECT_EQ(three.scan(), expected);
  EXPECT_EQ(two.duplicateLines(), one.duplicateLines());
}

// A file is read in pieces of a given size; a line that does not end in its
// piece is carried into the next, and a line longer than a piece is read whole.
TEST_F(ScannerTest, RecordsDoNotDependOnTheReadPieceSize) {
  std::mt19937 random(11);
  std::string logA = sampleLog(random, "a");
  std::string logB = sampleLog(random, "b");
  const size_t cut = logB.size() - 40;  // the last line of b is still being written
  write("p/a.jsonl", logA);
  write("q/b.jsonl", logB.substr(0, cut));
  Scanner whole({root()}, clock, {.workers = 1});
  const auto expected = whole.scan();
  for (size_t piece : {size_t{1}, size_t{7}, size_t{150}, size_t{4096}}) {
    for (int workers : {1, 2}) {
      SCOPED_TRACE(std::to_string(piece) + " byte pieces, " + std::to_string(workers) + " workers");
      Scanner pieces({root()}, clock, {.workers = workers, .readPiece = piece});
      EXPECT_EQ(pieces.scan(), expected);
      EXPECT_EQ(pieces.duplicateLines(), whole.duplicateLines());
    }
  }
  // The unfinished line was not consumed: it is read once it is complete.
  Scanner pieces({root()}, clock, {.workers = 1, .readPiece = 7});
  pieces.scan();
  append("q/b.jsonl", logB.substr(cut) + usage("late", "r", 3));
  auto late = pieces.scan();
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(late.back().key, "late|r");
}

// Creates `depth` nested folders named `name` below `root`, relative to each
// other (their full path is longer than a path may be), and writes `file` with
// `text` into the folders at the depths in `filesAt`.
void makeDeepTree(const std::string& root, size_t depth, const std::string& name,
                  const std::vector<size_t>& filesAt, const std::string& text) {
  int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  for (size_t level = 1; level <= depth; ++level) {
    ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0);
    const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(folder);
    ASSERT_GE(child, 0);
    folder = child;
    if (std::find(filesAt.begin(), filesAt.end(), level) != filesAt.end()) {
      const int file = ::openat(folder, "log.jsonl", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(file, 0);
      ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(file);
    }
  }
  ::close(folder);
}

// Removes everything inside the folder `folder` (relative opens: any depth).
void removeInside(int folder) {
  DIR* listing = ::fdopendir(::dup(folder));
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
    const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (child < 0) continue;
    removeInside(child);
    ::close(child);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

// Folders nested deeper than the process may hold descriptors, and files whose
// full path is longer than a path may be, are listed and read.
TEST_F(ScannerTest, DeepTreesAreListedAndReadCompletely) {
  fs::create_directories(root());
  const std::string name(10, 'd');  // 600 levels: a path of some 6,600 bytes
  makeDeepTree(root(), 600, name, {1, 300, 600}, usage("m", "r", 1));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Scanner deep({root()}, clock, {.workers = 2});
  const size_t found = deep.scan().size();
  ::setrlimit(RLIMIT_NOFILE, &old);
  // One line in three files: one request, read in each.
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(deep.duplicateLines(), 2);

  const int folder = ::open(root().c_str(), O_RDONLY | O_DIRECTORY);
  removeInside(folder);
  ::close(folder);
}

}  // namespace
}  // namespace zarnivel
