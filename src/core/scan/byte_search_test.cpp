#include "core/scan/byte_search.h"

#include <gtest/gtest.h>

#include <string>

namespace zarnivel {
namespace {

// Every position and length around the vector widths, so that block edges,
// the tail loop and a match straddling a block boundary are all crossed.
TEST(ByteSearch, FindsTheNeedleAtEveryPositionAndNothingElse) {
  for (std::string_view needle :
       {std::string_view("\"usage\""), std::string_view("\"type\":\"user\"")}) {
    for (size_t length = needle.size(); length < 100; ++length) {
      for (size_t at = 0; at + needle.size() <= length; ++at) {
        std::string hay(length, 'x');
        hay.replace(at, needle.size(), needle);
        ASSERT_TRUE(containsBytes(hay, needle)) << length << " " << at;
        hay[at + needle.size() - 1] = '\'';  // one byte off
        ASSERT_FALSE(containsBytes(hay, needle)) << length << " " << at;
      }
    }
  }
}

TEST(ByteSearch, NearMissesAndShortInput) {
  EXPECT_FALSE(containsBytes("\"usage", "\"usage\""));
  EXPECT_FALSE(containsBytes("usage\"", "\"usage\""));
  EXPECT_FALSE(containsBytes("\"Usage\"", "\"usage\""));
  EXPECT_FALSE(containsBytes("\"type\": \"user\"", "\"type\":\"user\""));
  EXPECT_FALSE(containsBytes("", "\"usage\""));
  // The probe bytes match everywhere, the needle nowhere.
  EXPECT_FALSE(containsBytes(std::string(500, 'g') + std::string(500, 'u'), "\"usage\""));
  EXPECT_TRUE(containsBytes(std::string(500, '"') + "\"usage\"", "\"usage\""));
}

}  // namespace
}  // namespace zarnivel
