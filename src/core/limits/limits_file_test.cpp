/*
 * Checks merge() case by case on in-memory lists, then record() and read() in a temporary folder.
 * The record/read test covers the file's and folder's modes and a round trip. It also covers
 * entries that fail checks, a truncated file, a missing file and an empty path.
 */
#include "core/limits/limits_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TempDir;

constexpr Instant kNow = 1774000000;
// A reset one hour after kNow, so it has not passed.
constexpr Instant kReset = kNow + 3600;

LimitReading window(double percent, Instant resetsAt, Instant at) {
  // takenAt and seenAt are both `at`.
  return {LimitPeriod::Window, percent, resetsAt, at, at, LimitSource::StatusLine};
}

TEST(LimitsFile, MergeKeepsTheHighestPerResetAndDropsPassedOnes) {
  // In the lower-snapshot case 42 and its takenAt stay, and seenAt moves to kNow, only 10 s on, so
  // nothing is worth writing. A reset 0.5 s later still matches and keeps the stored reset. A
  // reset at kNow - 1 has passed and is dropped.
  struct Case {
    const char* name;
    std::vector<LimitReading> stored;
    std::vector<LimitReading> fresh;
    std::vector<LimitReading> expected;
    bool changed;
  } cases[] = {
      {"first reading", {}, {window(42, kReset, kNow)}, {window(42, kReset, kNow)}, true},
      {"a lower snapshot of another session is seen but not kept",
       {window(42, kReset, kNow - 10)},
       {window(40, kReset, kNow)},
       {{LimitPeriod::Window, 42, kReset, kNow - 10, kNow, LimitSource::StatusLine}},
       false},
      {"a rise replaces the percentage and its time",
       {window(42, kReset, kNow - 10)},
       {window(43, kReset + 0.5, kNow)},
       {window(43, kReset, kNow)},
       true},
      {"the same again a minute later is worth writing",
       {window(42, kReset, kNow - 60)},
       {window(42, kReset, kNow)},
       {{LimitPeriod::Window, 42, kReset, kNow - 60, kNow, LimitSource::StatusLine}},
       true},
      {"a new window replaces the passed one",
       {window(97, kNow - 1, kNow - 100)},
       {window(3, kReset, kNow)},
       {window(3, kReset, kNow)},
       true},
      {"the week beside the window",
       {window(42, kReset, kNow)},
       {{LimitPeriod::Week, 15, kNow + 86400, kNow, kNow, LimitSource::StatusLine}},
       {window(42, kReset, kNow),
        {LimitPeriod::Week, 15, kNow + 86400, kNow, kNow, LimitSource::StatusLine}},
       true},
  };
  for (Case& c : cases) {
    // merge() works on c.stored in place, so the list is compared after the call.
    EXPECT_EQ(limits_file::merge(c.stored, c.fresh, kNow), c.changed) << c.name;
    EXPECT_EQ(c.stored, c.expected) << c.name;
  }
}

TEST(LimitsFile, RecordsPrivatelyAndReadsBack) {
  TempDir state;
  const std::string path = state.path() + "/Zarnivel/limits.json";
  std::vector<LimitReading> readings = {
      window(42.5, kReset, kNow),
      {LimitPeriod::Week, 15, kNow + 86400, kNow, kNow, LimitSource::StatusLine}};
  // The folder under the temporary one does not exist yet, so record() must create it.
  ASSERT_TRUE(limits_file::record(path, readings, kNow));
  EXPECT_EQ(limits_file::read(path), readings);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((state.path() + "/Zarnivel").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // Entries that do not check out are left out; a broken file gives nothing.
  std::ofstream(path) << R"({"readings": [{"period": "window", "percent": 42, "resetsAt": 5,
      "takenAt": 1}, {"period": "day", "percent": 1, "resetsAt": 5, "takenAt": 1},
      {"period": "week", "percent": 500, "resetsAt": 5, "takenAt": 1}]})";
  // Only the first entry survives: "day" is no known period and 500 fails the percentage check.
  // Resets in the past are not checked by decode().
  EXPECT_EQ(limits_file::read(path).size(), 1u);
  // Truncated JSON gives no readings.
  std::ofstream(path) << "{\"readings\": [";
  EXPECT_TRUE(limits_file::read(path).empty());
  EXPECT_TRUE(limits_file::read(state.path() + "/none.json").empty());
  // An empty path, as path() gives without a state folder, writes nothing.
  EXPECT_FALSE(limits_file::record("", readings, kNow)) << "no state folder";
}

}  // namespace
}  // namespace zarnivel
