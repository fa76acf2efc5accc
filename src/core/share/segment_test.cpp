// The segment files: what a line must hold to be read, which names are
// segments, and what a reader does with files still being synced.

#include "core/share/segment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/share/segment_reader.h"
#include "core/share/segment_writer.h"
#include "support/test_environment.h"

namespace zarnivel::share {
namespace {

namespace fs = std::filesystem;
using zarnivel::testing::TempDir;

// A fixed upper-case UUID, used as the id of the computer whose segments the tests write and read.
constexpr const char* kComputer = "6F1C2B8E-0D4A-4E53-9B7A-2C5D8E9F0A1B";

// One record that fills every ledger field, including a prompt that must never reach a segment
// line.
UsageRecord sample() {
  UsageRecord r;
  r.key = "msg_1|req_1";
  r.date = 1765800000.123456789;
  r.model = "claude-opus-4-5";
  r.tokens = {12, 3400, 56, 7, 890123};
  // The sum 0.1 + 0.2 is not exactly 0.3, so a cost printed with too few digits would fail the
  // equality check below.
  r.cost = 0.1 + 0.2;  // not a short decimal: must come back bit for bit
  // The project text includes quotes and a non-ASCII letter, so JSON escaping and UTF-8 are both
  // checked on the round trip.
  r.project = "/home/ann/work/shop \"quoted\" ü";
  r.session = "3f2a";
  r.prompt = "never leaves the computer";
  return r;
}

TEST(Segment, ARecordLineCarriesEveryLedgerFieldExactlyAndNoPrompt) {
  const UsageRecord original = sample();
  const std::string line = encodeRecord(original);
  // The prompt text must not appear anywhere in the encoded line.
  EXPECT_EQ(line.find("never leaves"), std::string::npos);
  EXPECT_NE(line.find("\"v\":1"), std::string::npos);
  UsageRecord back;
  ASSERT_EQ(decodeRecord(line, back), LineKind::Record);
  UsageRecord expected = original;
  // The decoded prompt is empty. Every other field must come back equal, cost included, bit for
  // bit.
  expected.prompt = SharedText();
  EXPECT_EQ(back, expected);

  // Round-trips a header and checks that its id and name come back.
  const auto header = decodeHeader(encodeHeader({kComputer, "desk-linux", "0.1.0"}));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->computer, kComputer);
  EXPECT_EQ(header->name, "desk-linux");
}

TEST(Segment, LinesThatAreNotValidRecordsAreSkippedOrLeftForALaterVersion) {
  const std::string good = encodeRecord(sample());
  // Builds a variant of the good line by replacing the first occurrence of `from`. The EXPECT_NE
  // makes the test fail loudly if the encoding changes and the pattern is no longer present;
  // otherwise the unchanged good line would be tested silently.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string line = good;
    const size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return line.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string line;
    LineKind kind;
  };
  // Only a line of a higher version that is still a flat object counts as Later; v:7 with an array
  // value is Bad. The bounds tested: 9223372036854775808 is one past the int64 range, 1e300 is
  // above the 1e9 cost limit and far past year 9999 as a date, and a 70,000-byte session is past
  // the 4096-byte text limit. A key given twice, nested values and invalid UTF-8 are also
  // rejected.
  const std::vector<Case> cases = {
      {"valid", good, LineKind::Record},
      {"later version", with("\"v\":1", "\"v\":2"), LineKind::Later},
      {"later version, unknown fields", R"({"v":7,"whatever":[1,2]})", LineKind::Bad},
      {"version missing", with("\"v\":1,", ""), LineKind::Bad},
      {"version zero", with("\"v\":1", "\"v\":0"), LineKind::Bad},
      {"negative count", with("\"input\":12", "\"input\":-12"), LineKind::Bad},
      {"fractional count", with("\"input\":12", "\"input\":12.5"), LineKind::Bad},
      {"count past int64", with("\"input\":12", "\"input\":9223372036854775808"), LineKind::Bad},
      {"count as text", with("\"input\":12", "\"input\":\"12\""), LineKind::Bad},
      {"infinite cost", with("\"cost\":0.30000000000000004", "\"cost\":1e999"), LineKind::Bad},
      {"negative cost", with("\"cost\":0.30000000000000004", "\"cost\":-1"), LineKind::Bad},
      {"huge cost", with("\"cost\":0.30000000000000004", "\"cost\":1e300"), LineKind::Bad},
      {"date far away", with("\"date\":1765800000.1234567", "\"date\":1e300"), LineKind::Bad},
      {"empty key", with("\"key\":\"msg_1|req_1\"", "\"key\":\"\""), LineKind::Bad},
      {"key missing", with("\"key\":\"msg_1|req_1\",", ""), LineKind::Bad},
      {"nested object", with("\"session\":\"3f2a\"", "\"session\":{\"a\":1}"), LineKind::Bad},
      {"key named twice", with("\"v\":1,", "\"v\":1,\"key\":\"other\","), LineKind::Bad},
      {"torn", good.substr(0, good.size() / 2), LineKind::Bad},
      {"not JSON", "hello", LineKind::Bad},
      {"array", "[1,2,3]", LineKind::Bad},
      {"deep nesting", std::string(50000, '[') + std::string(50000, ']'), LineKind::Bad},
      {"overlong", with("\"session\":\"3f2a\"", "\"session\":\"" + std::string(70000, 'x') + "\""),
       LineKind::Bad},
      {"invalid UTF-8", with("3f2a", "3f\xff"), LineKind::Bad},
  };
  // Each case decodes into a fresh record, so fields left over from an earlier case cannot affect
  // the result.
  for (const Case& c : cases) {
    UsageRecord record;
    EXPECT_EQ(decodeRecord(c.line, record), c.kind) << c.name;
  }
}

TEST(Segment, OnlyNamesWrittenAsSegmentsAreRead) {
  // The fractional .9 second is dropped from the name, and the sequence is padded to six digits.
  const std::string name = segmentName(1765800000.9, 42);
  EXPECT_EQ(name, "20251215T120000Z-000042.jsonl");
  // Parsing the name gives back only the whole second written into it.
  EXPECT_EQ(segmentTime(name), 1765800000.0);
  // Temporary suffixes, conflict copies made by sync tools, hidden and backup prefixes or
  // suffixes, an impossible month, an empty sequence and the wrong extension must all be rejected
  // as segment names.
  for (const char* other : {
           "20251215T120000Z-000042.jsonl.tmp",
           "20251215T120000Z-000042.sync-conflict-20251215-130000-ABCDEFG.jsonl",
           "20251215T120000Z-000042 (conflicted copy).jsonl",
           "20251215T120000Z-000042 (ann's conflicted copy 2025-12-15).jsonl",
           ".syncthing.20251215T120000Z-000042.jsonl.tmp",
           "~20251215T120000Z-000042.jsonl",
           ".20251215T120000Z-000042.jsonl",
           "20251215T120000Z-000042.jsonl~",
           "20251315T120000Z-000042.jsonl",
           "20251215T120000Z-.jsonl",
           "20251215T120000Z-000042.json",
       }) {
    EXPECT_FALSE(segmentTime(other)) << other;
  }
}

// One segment path in a fresh temporary folder. By default write replaces the file's contents;
// passing std::ios::app appends, which stands in for a sync tool delivering the rest of a file
// later.
struct SegmentFile {
  TempDir dir;
  std::string path = dir.path() + "/20251215T120000Z-000001.jsonl";
  void write(const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | mode) << text;
  }
};

TEST(SegmentReader, ATornLastLineIsReadAgainOnceItIsWhole) {
  SegmentFile file;
  UsageRecord second = sample();
  second.key = "msg_2|req_2";
  const std::string header = encodeHeader({kComputer, "desk", "1"}) + "\n";
  const std::string first = encodeRecord(sample()) + "\n";
  const std::string last = encodeRecord(second) + "\n";
  // The file ends 30 bytes into the second record, with no newline, like a file caught halfway
  // through a sync.
  file.write(header + first + last.substr(0, 30));

  SegmentRead read = readSegment(file.path, kComputer, 0);
  ASSERT_EQ(read.records.size(), 1u);
  // The offset stops right after the first record's newline, at the start of the torn line.
  EXPECT_EQ(read.offset, static_cast<int64_t>(header.size() + first.size()));
  ASSERT_TRUE(read.header);

  // A read from that offset finds only the torn 30 bytes, so it yields no records.
  EXPECT_EQ(readSegment(file.path, kComputer, read.offset).records.size(), 0u)
      << "nothing new while the line is torn";
  // Appending the rest of the line completes it with its newline.
  file.write(last.substr(30), std::ios::app);
  SegmentRead rest = readSegment(file.path, kComputer, read.offset);
  ASSERT_EQ(rest.records.size(), 1u);
  EXPECT_EQ(std::string_view(rest.records[0].key), "msg_2|req_2");
  // After the completed line is read, the offset reaches the end of the file.
  EXPECT_EQ(rest.offset, static_cast<int64_t>(fs::file_size(file.path)));
  // A read that starts past 0 never looks for a header.
  EXPECT_FALSE(rest.header) << "read from the middle";
}

TEST(SegmentReader, BadLinesAreSkippedAndForeignSegmentsNeverRead) {
  SegmentFile file;
  const std::string header = encodeHeader({kComputer, "desk", "1"}) + "\n";
  std::string later = encodeRecord(sample());
  later.replace(later.find("\"v\":1"), 5, "\"v\":2");
  // After the header come: a bad line, a 200,000-byte line past kLineLimit, a version-2 record and
  // one valid record.
  file.write(header + "garbage\n" + std::string(200000, '{') + "\n" + later + "\n" +
             encodeRecord(sample()) + "\n");
  SegmentRead read = readSegment(file.path, kComputer, 0);
  EXPECT_EQ(read.records.size(), 1u);
  // Two skipped lines: the garbage line and the overlong line.
  EXPECT_EQ(read.skippedLines, 2u);
  EXPECT_EQ(read.laterLines, 1u);

  struct Case {
    const char* name;
    std::string header;
  };
  // Each of these first lines must make the whole file unreadable for kComputer: a different id, a
  // header of a later version, or a record where the header belongs.
  const std::vector<Case> foreign = {
      {"another computer's id", encodeHeader({"0F1C2B8E-0D4A-4E53-9B7A-2C5D8E9F0A1B", "x", "1"})},
      {"a later version", R"({"v":2,"computer":")" + std::string(kComputer) + R"("})"},
      {"no header", encodeRecord(sample())},
  };
  for (const Case& c : foreign) {
    file.write(c.header + "\n" + encodeRecord(sample()) + "\n");
    const SegmentRead skipped = readSegment(file.path, kComputer, 0);
    EXPECT_TRUE(skipped.records.empty()) << c.name;
    // A rejected header also drops the valid record that follows it, and marks the file never to
    // be read again.
    EXPECT_EQ(skipped.offset, kNeverAgain) << c.name;
  }

  // A link where a segment belongs is not followed.
  const std::string link = file.dir.path() + "/20251215T120000Z-000002.jsonl";
  // /dev/zero is not a regular file and never reaches an end, so the link must be refused at open,
  // before any read.
  fs::create_symlink("/dev/zero", link);
  EXPECT_EQ(readSegment(link, kComputer, 0).offset, kNeverAgain);
}

TEST(SegmentWriter, WritesANewFileWholeAndNeverReplacesOne) {
  TempDir dir;
  const std::vector<UsageRecord> records = {sample()};
  const SegmentHeader header{kComputer, "desk", "1"};
  // The first write uses the given time and sequence 1.
  const SegmentWrite first = writeSegment(dir.path(), header, records, 1765800000, 1);
  ASSERT_TRUE(first.written);
  const std::string path = dir.path() + "/" + first.name;
  const auto size = fs::file_size(path);
  const auto modified = fs::last_write_time(path);

  // The same time and sequence again (another process): the next free name.
  const SegmentWrite second = writeSegment(dir.path(), header, records, 1765800000, 1);
  ASSERT_TRUE(second.written);
  EXPECT_NE(second.name, first.name);
  // The taken name for sequence 1 moves the write on to sequence 2.
  EXPECT_EQ(second.sequence, 2u);
  // The existing segment keeps its size and modification time, so it was not rewritten.
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_EQ(fs::last_write_time(path), modified);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // Exactly two entries, the two segments, means no .tmp file was left behind.
  EXPECT_EQ(names.size(), 2u) << "no temporary file left";

  const SegmentRead read = readSegment(path, kComputer, 0);
  ASSERT_EQ(read.records.size(), 1u);
  // The reader's offset reaches the end of the written file, so every line ends in a newline.
  EXPECT_EQ(read.offset, static_cast<int64_t>(size));

  // A folder that cannot be written: nothing is left behind.
  ::chmod(dir.path().c_str(), 0500);
  const SegmentWrite refused = writeSegment(dir.path(), header, records, 1765800100, 3);
  ::chmod(dir.path().c_str(), 0700);
  // Root ignores folder permissions and can still write, so the failure is checked only for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(refused.written);
    EXPECT_EQ(refused.error, EACCES);
  }
}

}  // namespace
}  // namespace zarnivel::share
