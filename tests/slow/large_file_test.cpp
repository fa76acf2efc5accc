// Slow tests (ctest label "slow", left out of the default run): files of
// several gigabytes. Run them with `ctest -L slow`.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/scan/scanner.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TempDir;

constexpr uint64_t kMiB = 1024 * 1024;

std::string usageLine(int n) {
  return R"({"type":"assistant","sessionId":"s","requestId":"r","timestamp":"2025-06-01T10:00:00Z","cwd":"/work","message":{"id":"m)" +
         std::to_string(n) +
         R"(","model":"claude-sonnet-4-5","usage":{"input_tokens":1,"output_tokens":2}}})"
         "\n";
}

// A sparse log of 2.5 GiB: one usage line at the start of every MiB, the rest
// of each MiB a line of zero bytes. More than one read call can return.
TEST(LargeFile, RecordsPastTwoGibibytesAreRead) {
  TempDir dir;
  const std::string root = dir.path() + "/projects";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  const std::string path = root + "/big.jsonl";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  constexpr int kRecords = 2560;
  for (int n = 0; n < kRecords; ++n) {
    const std::string line = usageLine(n);
    const auto at = static_cast<off_t>(n * kMiB);
    ASSERT_EQ(::pwrite(fd, line.data(), line.size(), at), static_cast<ssize_t>(line.size()));
    ASSERT_EQ(::pwrite(fd, "\n", 1, at + static_cast<off_t>(kMiB) - 1), 1);
  }
  ::close(fd);

  FakeClock clock(1'765'800'000.0);
  Scanner scanner({root}, clock);
  const auto records = scanner.scan();
  ::unlink(path.c_str());
  ASSERT_EQ(records.size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(records.back().key, "m" + std::to_string(kRecords - 1) + "|r");
}

}  // namespace
}  // namespace zarnivel
