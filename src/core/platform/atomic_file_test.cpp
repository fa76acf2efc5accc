/*
 * Tests writeFileAtomically and createFolders against real files in a fresh TempDir per test, and
 * reads results back with the small helpers below. Failures are staged through a copy of
 * AtomicWriteOps::system() with one call swapped for a lambda that sets errno. Each failure case
 * then checks the result, errno, the old contents and the folder listing, so a leftover temporary
 * file shows up. The umask test changes process-wide state and restores it before asserting.
 */
#include "core/platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "support/test_environment.h"

namespace zarnivel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Read in binary mode so the comparison sees the exact bytes, with no newline translation.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sorted so the comparison does not depend on directory iteration order; the tests use it to show
// that no temporary file is left beside the target.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> result;
  for (const auto& entry : fs::directory_iterator(folder)) {
    result.push_back(entry.path().filename().string());
  }
  std::sort(result.begin(), result.end());
  return result;
}

// Masked to 07777 so only permission, set-id and sticky bits are compared, not the file-type bits.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The contents shrink from long to short to empty, so stale tail bytes would show if the old file
// were overwritten in place instead of replaced.
TEST(WriteFileAtomically, CreatesAndReplaces) {
  TempDir dir;
  std::string path = dir.path() + "/out.csv";
  ASSERT_TRUE(writeFileAtomically(path, "first, longer contents\n"));
  EXPECT_EQ(readText(path), "first, longer contents\n");
  ASSERT_TRUE(writeFileAtomically(path, "second"));
  EXPECT_EQ(readText(path), "second");
  ASSERT_TRUE(writeFileAtomically(path, ""));
  EXPECT_EQ(readText(path), "");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.csv"});
}

// write() may take fewer bytes than offered or be interrupted; every byte still
// lands, in order.
TEST(WriteFileAtomically, FinishesShortAndInterruptedWrites) {
  TempDir dir;
  std::string path = dir.path() + "/big";
  std::string contents;
  // Builds about 300000 bytes of "0,1,2,…" so the writer needs many write calls.
  for (int i = 0; contents.size() < 300000; ++i)
    contents += std::to_string(i) + ",";
  int calls = 0;
  AtomicWriteOps ops = AtomicWriteOps::system();
  // Every third call fails with EINTR and the others take at most 4093 bytes. For example, calls 1
  // and 2 write 8186 bytes, call 3 fails, and call 4 must resume at byte 8186.
  ops.write = [&calls](int fd, const void* data, size_t size) -> ssize_t {
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<size_t>(size, 4093));
  };
  ASSERT_TRUE(writeFileAtomically(path, contents, ops));
  EXPECT_EQ(readText(path), contents);
}

TEST(WriteFileAtomically, AnyFailedStepLeavesTheOldFileWholeAndNoTemporary) {
  // Returns the real calls with only the named step replaced; an unrecognised name leaves every
  // call real.
  auto failing = [](const char* step) {
    AtomicWriteOps ops = AtomicWriteOps::system();
    std::string name = step;
    if (name == "write") {
      ops.write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
      };
    } else if (name == "write returns 0") {
      // A write that takes nothing makes no progress; the table below expects EIO for it, so the
      // writer has to stop and report it as a failure.
      ops.write = [](int, const void*, size_t) -> ssize_t { return 0; };
    } else if (name == "fsync") {
      ops.fsync = [](int) {
        errno = EIO;
        return -1;
      };
    } else if (name == "close") {
      // The fake still closes the descriptor, so only the reported result fails and no descriptor
      // leaks.
      ops.close = [](int fd) {
        ::close(fd);
        errno = EIO;
        return -1;
      };
    } else if (name == "rename") {
      ops.rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
      };
    }
    return ops;
  };
  // Each pair is a step name and the errno the failed call must leave behind.
  const std::pair<const char*, int> steps[] = {{"write", ENOSPC},
                                               {"write returns 0", EIO},
                                               {"fsync", EIO},
                                               {"close", EIO},
                                               {"rename", EXDEV}};
  for (const auto& [step, reason] : steps) {
    // A fresh folder per step keeps one step's leftovers from passing or failing the next.
    TempDir dir;
    std::string path = dir.path() + "/settings.json";
    ASSERT_TRUE(writeFileAtomically(path, "old contents"));
    // Cleared so the errno check sees only what this call sets.
    errno = 0;
    EXPECT_FALSE(writeFileAtomically(path, "new contents", failing(step))) << step;
    EXPECT_EQ(errno, reason) << step << ": the reason survives the clean-up";
    EXPECT_EQ(readText(path), "old contents") << step;
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"settings.json"}) << step;
  }
}

// Both a path into a missing folder and an empty path must fail with ENOENT and create nothing.
TEST(WriteFileAtomically, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  EXPECT_FALSE(writeFileAtomically(dir.path() + "/missing/out.csv", "x"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(writeFileAtomically("", "x"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(names(dir.path()).empty());
}

TEST(WriteFileAtomically, KeepsTheTargetsPermissionsElseFollowsTheUmask) {
  TempDir dir;
  std::string path = dir.path() + "/out";
  // With umask 022 a new file gets 0666 & ~022 = 0644; the old umask is restored before any
  // assertion can return early and leak it into later tests.
  mode_t saved = ::umask(022);
  bool created = writeFileAtomically(path, "new");
  ::umask(saved);
  ASSERT_TRUE(created);
  EXPECT_EQ(modeOf(path), 0644u);

  ::chmod(path.c_str(), 0600);
  // After the chmod, the replacement must keep 0600 instead of falling back to the umask's 0644.
  ASSERT_TRUE(writeFileAtomically(path, "replaced"));
  EXPECT_EQ(modeOf(path), 0600u);
}

// The target lies in a subfolder and the link lies beside it, so the test can check that the link
// is still a link and that the target got the new contents.
TEST(WriteFileAtomically, WritesThroughASymbolicLink) {
  TempDir dir;
  fs::create_directory(dir.path() + "/dotfiles");
  std::string target = dir.path() + "/dotfiles/settings.json";
  std::string link = dir.path() + "/settings.json";
  ASSERT_TRUE(writeFileAtomically(target, "old"));
  fs::create_symlink(target, link);

  ASSERT_TRUE(writeFileAtomically(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readText(target), "new");
}

// True again for an existing folder; false when a regular file sits at the path or along it, and
// for an empty path.
TEST(CreateFolders, CreatesMissingParentsAndReportsWhetherAFolderIsThere) {
  TempDir dir;
  std::string nested = dir.path() + "/a/b/c";
  EXPECT_TRUE(createFolders(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(createFolders(nested));  // already there

  ASSERT_TRUE(writeFileAtomically(dir.path() + "/file", "x"));
  EXPECT_FALSE(createFolders(dir.path() + "/file"));
  EXPECT_FALSE(createFolders(dir.path() + "/file/below"));
  EXPECT_FALSE(createFolders(""));
}

}  // namespace
}  // namespace zarnivel
