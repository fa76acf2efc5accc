#include "core/records/shared_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/records/usage_record.h"

namespace zarnivel {
namespace {

TEST(SharedText, ReadsBackWhatItWasMadeOf) {
  const std::string withZero("a\0b", 3);
  for (const std::string& s :
       {std::string(), std::string("x"), std::string(70'000, 'k'), withZero}) {
    SharedText t(s);
    EXPECT_EQ(t.view(), s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(t.str(), s);
    EXPECT_EQ(t.c_str()[t.size()], '\0');
    SharedText copy = t;
    EXPECT_EQ(copy.identity(), t.identity());
    SharedText moved = std::move(copy);
    EXPECT_EQ(moved, t);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  }
  SharedText none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.view(), "");
  EXPECT_EQ(none, SharedText(""));
  EXPECT_STREQ(none.c_str(), "");
}

TEST(SharedText, EqualityOrderAndHashGoByContent) {
  SharedText a("claude-opus"), b(std::string("claude-opus")), c("claude-sonnet");
  EXPECT_NE(a.identity(), b.identity());
  EXPECT_EQ(a, b);
  EXPECT_LT(a, c);
  EXPECT_EQ(std::hash<SharedText>{}(a), std::hash<std::string>{}("claude-opus"));
  EXPECT_EQ(a, "claude-opus");
  EXPECT_EQ(a, std::string("claude-opus"));
}

TEST(TextPool, EqualTextsShareOneIdentityAndLaterTextsStandLater) {
  TextPool pool;
  std::vector<SharedText> texts;
  std::vector<TextPool::Position> positions;
  // Enough texts to fill several chunks and grow the table several times,
  // with one too long for a chunk in the middle.
  for (int i = 0; i < 20'000; ++i) {
    std::string s = i == 7'000 ? std::string(100'000, 'p') : "msg_" + std::to_string(i) + "|req";
    TextPool::Added added = pool.add(s);
    ASSERT_TRUE(added.added);
    ASSERT_EQ(added.text, s);
    if (!positions.empty()) {
      ASSERT_GT(added.position, positions.back());
    }
    texts.push_back(added.text);
    positions.push_back(added.position);
  }
  EXPECT_EQ(pool.size(), 20'000u);
  for (int i = 0; i < 20'000; i += 997) {
    const TextPool::Position next = pool.nextPosition();
    TextPool::Added again = pool.add(texts[static_cast<size_t>(i)].str());
    EXPECT_FALSE(again.added);
    EXPECT_EQ(again.position, positions[static_cast<size_t>(i)]);
    EXPECT_EQ(again.text.identity(), texts[static_cast<size_t>(i)].identity());
    EXPECT_EQ(pool.intern(texts[static_cast<size_t>(i)].view()).identity(),
              texts[static_cast<size_t>(i)].identity());
    EXPECT_GE(pool.add("new " + std::to_string(i)).position, next);
  }
  // After texts too long for a chunk, later texts still stand after the mark.
  for (int i = 0; i < 3; ++i) {
    const TextPool::Position mark = pool.nextPosition();
    EXPECT_GE(pool.add(std::string(70'000 + static_cast<size_t>(i), 'q')).position, mark);
  }
  const TextPool::Position mark = pool.nextPosition();
  EXPECT_GE(pool.add("short after long").position, mark);
  // The empty text is a text like any other.
  EXPECT_TRUE(pool.add("").added);
  EXPECT_FALSE(pool.add("").added);
}

TEST(TextPool, TextsOutliveThePoolAndAreSharedAcrossThreads) {
  std::vector<UsageRecord> records;
  {
    TextPool pool;
    for (int i = 0; i < 5'000; ++i) {
      UsageRecord r;
      r.key = pool.intern("key " + std::to_string(i));
      r.model = pool.intern("claude-opus-4-5");
      records.push_back(r);
    }
  }
  // Copies made and dropped on two threads at once; the counts stay right
  // (the sanitizers see any early free).
  auto churn = [&records] {
    for (int round = 0; round < 20; ++round) {
      std::vector<UsageRecord> copy = records;
    }
  };
  std::thread other(churn);
  churn();
  other.join();
  for (int i = 0; i < 5'000; i += 1'000)
    EXPECT_EQ(records[static_cast<size_t>(i)].key, "key " + std::to_string(i));
  EXPECT_EQ(records[0].model.identity(), records[4'999].model.identity());
}

TEST(TextPack, TextsOfManyChunksOutliveThePackEachWithItsOwnIdentity) {
  std::vector<SharedText> texts;
  {
    TextPack pack;
    // Several chunks' worth, empty and long texts among them.
    for (int i = 0; i < 5'000; ++i) {
      std::string s = i == 100 ? std::string(20'000, 'p') : "msg_" + std::to_string(i % 4'000);
      if (i == 200) s.clear();
      texts.push_back(pack.add(s));
    }
  }
  for (int i = 0; i < 5'000; ++i) {
    const std::string s = i == 100 ? std::string(20'000, 'p')
                          : i == 200 ? std::string()
                                     : "msg_" + std::to_string(i % 4'000);
    ASSERT_EQ(texts[static_cast<size_t>(i)], s) << i;
    ASSERT_STREQ(texts[static_cast<size_t>(i)].c_str(), s.c_str());
  }
  EXPECT_EQ(texts[4'001], texts[1]);
  EXPECT_NE(texts[4'001].identity(), texts[1].identity());
  // A text held alone keeps its chunk.
  SharedText last = texts.back();
  texts.clear();
  EXPECT_EQ(last, "msg_999");
}

}  // namespace
}  // namespace zarnivel
