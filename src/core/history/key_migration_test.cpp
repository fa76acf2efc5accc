/*
 * Checks isRandomLineKey against keys built from fresh random UUIDs and against a table of fixed
 * keys, each either of the accepted form or off by one trait: case, version, variant, length, dash
 * place or the "|" part.
 */
#include "core/history/key_migration.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/uuid.h"

namespace zarnivel::key_migration {
namespace {

TEST(KeyMigration, OnlyTheRandomKeysOfEarlierVersionsHaveTheirForm) {
  // These pass only while Uuid::random() prints its text in the upper-case form the check accepts.
  EXPECT_TRUE(isRandomLineKey(Uuid::random().toString() + "|req_1"));
  EXPECT_TRUE(isRandomLineKey(Uuid::random().toString() + "|")) << "no request id";
  const struct {
    const char* key;
    bool random;
  } cases[] = {
      {"0F3C2A6B-1D2E-4F5A-9B8C-7D6E5F4A3B2C|req_1", true},
      {"0F3C2A6B-1D2E-4F5A-BB8C-7D6E5F4A3B2C|", true},
      {"0f3c2a6b-1d2e-4f5a-9b8c-7d6e5f4a3b2c|req_1", false},  // lower case
      {"0F3C2A6B-1D2E-1F5A-9B8C-7D6E5F4A3B2C|req_1", false},  // version 1
      {"0F3C2A6B-1D2E-4F5A-CB8C-7D6E5F4A3B2C|req_1", false},  // another variant
      {"0F3C2A6B-1D2E-4F5A-9B8C-7D6E5F4A3B2C", false},        // no request part
      {"0F3C2A6B-1D2E-4F5A-9B8C-7D6E5F4A3B2|req_1", false},   // one digit short
      {"0F3C2A6B1D2E-4F5A-9B8C-7D6E5F4A3B2C-|req_1", false},  // a dash misplaced
      {"msg_01XYZ|req_1", false},
      {"line:00f1e2d3c4b5a697:812:0", false},
      {"", false},
  };
  // The streamed key names a failing row, which carries no other label.
  for (const auto& c : cases)
    EXPECT_EQ(isRandomLineKey(c.key), c.random) << c.key;
}

}  // namespace
}  // namespace zarnivel::key_migration
