/*
 * Checks that parsing accepts only the hyphenated 36-character form, in any mix of case, and that
 * printing is upper case. It also checks that random UUIDs carry the version 4 and variant bits
 * and round-trip through text.
 */
#include "core/platform/uuid.h"

#include <gtest/gtest.h>

namespace zarnivel {
namespace {

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  const std::string canonical = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
  for (const char* text :
       {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
        "6Ba7b810-9dAD-11d1-80B4-00c04FD430c8"}) {
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(id->toString(), canonical);
    // Bytes follow text order: the first two hex digits give byte 0, and the last two give byte
    // 15.
    EXPECT_EQ(id->bytes[0], 0x6B);
    EXPECT_EQ(id->bytes[15], 0xC8);
  }
}

TEST(Uuid, RejectsAnythingButTheCanonicalForm) {
  for (const char* text :
       {"", "6BA7B810-9DAD-11D1-80B4-00C04FD430C", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8A",
        "6BA7B8109DAD11D180B400C04FD430C8", "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}",
        "6BA7B810-9DAD-11D1-80B400-C04FD430C8", "6BA7B810 9DAD 11D1 80B4 00C04FD430C8",
        "6BA7B810-9DAD-11D1-80B4-00C04FD430CG", " 6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
        "urn:uuid:6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}) {
    EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
  }
  // An embedded NUL must not cut the text short.
  EXPECT_EQ(Uuid::parse(std::string_view("6BA7B810-9DAD-11D1-80B4-00C04FD430C\0", 36)),
            std::nullopt);
}

TEST(Uuid, RandomIsVersion4AndFresh) {
  Uuid first = Uuid::random();
  Uuid second = Uuid::random();
  // Version 4 leaves 122 random bits, so two draws matching is far too unlikely to fail this check
  // by chance.
  EXPECT_NE(first, second);
  EXPECT_EQ(first.bytes[6] >> 4, 4);       // version
  EXPECT_EQ(first.bytes[8] & 0xC0, 0x80);  // RFC 4122 variant
  EXPECT_EQ(Uuid::parse(first.toString()), first);
}

}  // namespace
}  // namespace zarnivel
