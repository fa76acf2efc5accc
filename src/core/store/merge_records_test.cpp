#include "core/store/merge_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zarnivel {
namespace {

UsageRecord rec(Instant date, std::string key) {
  UsageRecord r;
  r.date = date;
  r.key = std::move(key);
  return r;
}

std::vector<UsageRecord> appendThenStableSort(std::vector<UsageRecord> held,
                                              const std::vector<UsageRecord>& fresh) {
  held.insert(held.end(), fresh.begin(), fresh.end());
  std::stable_sort(held.begin(), held.end(),
                   [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
  return held;
}

TEST(MergeByDate, LateOlderRecordsLandAmongHeldOnesWithHeldFirstOnTies) {
  std::vector<UsageRecord> held{rec(10, "a"), rec(20, "b"), rec(20, "c"), rec(30, "d")};
  mergeByDate(held, {rec(25, "x"), rec(20, "y"), rec(5, "z"), rec(20, "w")});
  std::vector<std::string> keys;
  for (const UsageRecord& r : held)
    keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "b", "c", "y", "w", "x", "d"}));
}

// Many cycles of random batches with few distinct dates, so that ties between
// held and new records and within a batch are the common case.
TEST(MergeByDate, MatchesAppendThenStableSortOverManyCycles) {
  std::mt19937 random(20251215);
  std::uniform_int_distribution<int> date(0, 40);
  std::uniform_int_distribution<int> batchSize(0, 20);
  std::vector<UsageRecord> merged;
  std::vector<UsageRecord> expected;
  int serial = 0;
  for (int cycle = 0; cycle < 120; ++cycle) {
    std::vector<UsageRecord> fresh;
    // Every tenth batch lies entirely after the held records (the common case).
    const int offset = cycle % 10 == 0 ? 40 + cycle : 0;
    for (int n = batchSize(random); n > 0; --n)
      fresh.push_back(rec(offset + date(random) / 2.0, std::to_string(serial++)));
    expected = appendThenStableSort(std::move(expected), fresh);
    mergeByDate(merged, fresh);
    ASSERT_EQ(merged, expected) << "cycle " << cycle;
  }
  EXPECT_GT(merged.size(), 500u);
}

// Dates of every sign and size, many ties among them, and lists long enough
// for each digit of the sort to differ.
TEST(SortByDate, MatchesAStableSortOfAnyDates) {
  std::mt19937_64 random(20261218);
  const Instant some[] = {-1e12, -86400.5, -0.0, 0.0, 1e-300, 1.0, 1'765'800'000.25, 4e15};
  for (size_t size : {2u, 17u, 5'000u}) {
    std::vector<UsageRecord> records;
    for (size_t i = 0; i < size; ++i) {
      const Instant date = random() % 3 == 0
                               ? some[random() % std::size(some)]
                               : 1'700'000'000.0 + static_cast<double>(random() % 40'000'000) / 8;
      records.push_back(rec(date, std::to_string(i)));
    }
    std::vector<UsageRecord> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const UsageRecord& a, const UsageRecord& b) { return a.date < b.date; });
    sortByDate(records);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < size; ++i)
      ASSERT_EQ(records[i].key, expected[i].key) << "size " << size << " at " << i;
  }
}

// A list grown by doubling gives its spare room back, keeping its records in
// order; one with only a little room left keeps it, so appending does not
// move it every time.
TEST(MergeByDate, SpareRoomIsGivenBackButALittleIsKept) {
  std::vector<UsageRecord> records;
  for (int i = 0; i < 20000; ++i)
    records.push_back(rec(i, std::to_string(i)));
  records.reserve(40000);
  const std::vector<UsageRecord> before = records;
  trimSpareRoom(records);
  EXPECT_EQ(records, before);
  EXPECT_GE(records.capacity(), records.size());
  EXPECT_LE(records.capacity(), records.size() + records.size() / 32 + 1024);
  const UsageRecord* data = records.data();
  records.push_back(rec(20000, "next"));
  trimSpareRoom(records);
  EXPECT_EQ(records.data(), data);
}

}  // namespace
}  // namespace zarnivel
