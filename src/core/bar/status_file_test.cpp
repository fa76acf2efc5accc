/*
 * Tests the status file against real folders in a temporary directory: where statusFilePath puts
 * it, which folders and files it refuses, how long it stays fresh, and that writes replace it
 * whole. They also check how StatusPublisher writes the file or only touches it as the store
 * refreshes. Modification times are set against the fixed kNow, so freshness checks never depend
 * on the real clock.
 */
#include "core/bar/status_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/bar/bar_format.h"
#include "core/bar/status_publisher.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::SessionLog;
using testing::TempDir;
using testing::TestEnvironment;

constexpr Instant kNow = 1'765'800'000.0;

void setModified(const std::string& path, Instant t) {
  timespec times[2];
  // Sets the access and modification times to whole seconds; flag 0 follows links, unlike
  // touchStatusFile.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

double modified(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Drops the nanoseconds, so passing the result back as now gives an age under one second.
  return static_cast<double>(info.st_mtim.tv_sec);
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StatusFile, LivesInTheRuntimeFolderOnlyWhileItIsOursAlone) {
  TempDir dir;
  Paths paths;
  EXPECT_EQ(statusFilePath(paths), "");
  const std::string runtime = dir.path() + "/run/zarnivel";
  const std::string fallback = dir.path() + "/state/runtime";
  paths.runtimeFolder = runtime;
  paths.runtimeFallbackFolder = fallback;
  // With even the runtime folder's parent missing, the fallback is picked. Once the parent exists,
  // the runtime path is returned although the folder itself is still missing.
  EXPECT_EQ(statusFilePath(paths), fallback + "/status.json") << "no runtime folder at all";
  ASSERT_EQ(::mkdir((dir.path() + "/run").c_str(), 0777), 0);
  EXPECT_EQ(statusFilePath(paths), runtime + "/status.json") << "the first writer makes it";

  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  struct Case {
    mode_t mode;
    bool ours;
  };
  // The cases expect a folder to count as ours only while no group or other write bit is set: 0755
  // passes, while 0702 fails on the other-write bit alone.
  for (const Case& c : {Case{0700, true}, Case{0755, true}, Case{0777, false}, Case{0770, false},
                        Case{0702, false}}) {
    ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
    EXPECT_EQ(statusFilePath(paths), (c.ours ? runtime : fallback) + "/status.json")
        << std::oct << c.mode;
  }
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  if (::geteuid() == 0) {  // only the super-user can give a folder away
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    EXPECT_EQ(statusFilePath(paths), fallback + "/status.json") << "another user's folder";
    ASSERT_EQ(::chown(runtime.c_str(), 0, 0), 0);
  }
  std::filesystem::rename(runtime, dir.path() + "/elsewhere");
  // The runtime path now names a link to a private folder, which is refused in favour of the
  // fallback.
  std::filesystem::create_directory_symlink(dir.path() + "/elsewhere", runtime);
  EXPECT_EQ(statusFilePath(paths), fallback + "/status.json") << "a link to a folder";

  // The fallback is made as the runtime folder would be.
  Figures figures;
  figures.todayCost = 2;
  // writeStatusFile creates the missing fallback folder itself.
  ASSERT_TRUE(writeStatusFile(statusFilePath(paths), figures));
  struct stat folder {};
  ASSERT_EQ(::stat(fallback.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(StatusFile, NeverWritesThroughALinkNorIntoAFolderOthersMayChange) {
  TempDir dir;
  const std::string victim = dir.path() + "/.bashrc";
  std::ofstream(victim) << "export PATH\n";
  const std::string folder = dir.path() + "/zarnivel";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/status.json";
  // The status path starts as a link to another file, which a write must not reach.
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

  ASSERT_TRUE(writeStatusFile(path, Figures{}));
  EXPECT_EQ(contents(victim), "export PATH\n");
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link itself is replaced";
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Opening the folder to others makes write, touch and even read refuse, though a fresh file is
  // still inside.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_FALSE(writeStatusFile(path, Figures{}));
  EXPECT_FALSE(touchStatusFile(path));
  setModified(path, kNow);
  EXPECT_FALSE(readFreshStatusFile(path, kNow)) << "read from a folder open to others";
}

TEST(StatusFile, IsBelievedOnlyWhenOursAndARegularFile) {
  TempDir dir;
  const std::string path = dir.path() + "/status.json";
  Figures figures;
  figures.todayCost = 3;
  ASSERT_TRUE(writeStatusFile(path, figures));
  setModified(path, kNow);
  ASSERT_TRUE(readFreshStatusFile(path, kNow));
  // Making the file group- and other-writable fails the 022 check; the mode is restored right
  // after.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_FALSE(readFreshStatusFile(path, kNow)) << "writable by others";
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  std::filesystem::rename(path, dir.path() + "/real.json");
  // The path becomes a link to the same valid file, and O_NOFOLLOW makes the read fail.
  ASSERT_EQ(::symlink((dir.path() + "/real.json").c_str(), path.c_str()), 0);
  EXPECT_FALSE(readFreshStatusFile(path, kNow)) << "a link";
  if (::geteuid() == 0) {
    std::filesystem::remove(path);
    std::filesystem::rename(dir.path() + "/real.json", path);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(readFreshStatusFile(path, kNow)) << "another user's file";
  }
}

TEST(StatusFile, IsUsedOnlyWhileYoungerThanTwoRefreshIntervals) {
  TempDir dir;
  const std::string path = dir.path() + "/zarnivel/status.json";
  Figures figures;
  figures.todayCost = 36.4;
  // The zarnivel folder does not exist yet; the write creates it with mode 0700.
  ASSERT_TRUE(writeStatusFile(path, figures));
  struct stat folder {};
  ASSERT_EQ(::stat((dir.path() + "/zarnivel").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  struct Case {
    double age;
    bool used;
  };
  // Ages are seconds before kNow: 59 passes and 60 fails the strict bound of 60, -2 lies within
  // the five seconds of slack, and -600 does not.
  for (const Case& c : {Case{0, true}, Case{59, true}, Case{60, false}, Case{3600, false},
                        Case{-2, true}, Case{-600, false}}) {
    setModified(path, kNow - c.age);
    const std::optional<Figures> read = readFreshStatusFile(path, kNow);
    EXPECT_EQ(read.has_value(), c.used) << "age " << c.age;
    if (read) {
      EXPECT_EQ(read->todayCost, 36.4);
    }
  }
}

TEST(StatusFile, UnusableFilesAreIgnored) {
  TempDir dir;
  const std::string path = dir.path() + "/status.json";
  EXPECT_FALSE(readFreshStatusFile(path, kNow)) << "missing";
  for (const std::string& text : {std::string("not json"), std::string("{\"version\":1}"),
                                  std::string(70 * 1024, ' ') + statusJson(Figures{})}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    setModified(path, kNow);
    EXPECT_FALSE(readFreshStatusFile(path, kNow)) << text.substr(0, 20);
  }
  std::filesystem::remove(path);
  // A folder at the path is neither read nor replaced by a write.
  std::filesystem::create_directory(path);
  EXPECT_FALSE(readFreshStatusFile(path, kNow)) << "folder";
  EXPECT_FALSE(writeStatusFile(path, Figures{}));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(StatusFile, ReplacesTheFileWholeNeverInPlace) {
  TempDir dir;
  const std::string path = dir.path() + "/status.json";
  Figures first;
  first.todayCost = 1;
  ASSERT_TRUE(writeStatusFile(path, first));
  // A reader that opened the old file keeps reading the old file whole.
  const int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  Figures second;
  second.todayCost = 2;
  ASSERT_TRUE(writeStatusFile(path, second));
  char buffer[4096];
  const ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), statusJson(first) + '\n');
  EXPECT_EQ(contents(path), statusJson(second) + '\n');
  // Only the file itself is left in the folder: no temporary file.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(StatusPublisher, WritesChangedFiguresAndTouchesUnchangedOnes) {
  TestEnvironment env(kNow);
  env.paths.runtimeFolder = env.home.path() + "/run";
  const std::string path = statusFilePath(env.paths);
  SessionLog log(env.logRoot(), "p/s.jsonl");
  log.usage({.date = kNow - 60, .dollars = 2});
  Store store(StoreMode::Live, env.store());
  StatusPublisher publisher(store, path);
  // The constructor's first update finds the store not yet scanned, so it writes nothing.
  EXPECT_FALSE(std::filesystem::exists(path)) << "written before the first scan";

  env.scheduler.runAll();
  // Reading with now equal to the file's own time keeps the age near zero, whatever the real clock
  // says.
  std::optional<Figures> read = readFreshStatusFile(path, modified(path));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->todayCost, 2);
  EXPECT_EQ(read->scanTime, kNow);
  const std::string first = contents(path);

  // A refresh that finds nothing new only renews the file's age.
  setModified(path, kNow - 3600);
  env.clock.advance(30);
  env.scheduler.advance(30);
  env.scheduler.runAll();
  EXPECT_EQ(contents(path), first);
  EXPECT_GT(modified(path), kNow);

  // New usage and a settings change each rewrite it.
  log.usage({.date = kNow, .dollars = 3});
  env.clock.advance(30);
  env.scheduler.advance(30);
  // While the refresh is still running the store reports scanning, and update returns before
  // writing.
  env.scheduler.runBackground();
  EXPECT_EQ(contents(path), first) << "rewritten while the refresh was still running";
  env.scheduler.runAll();
  // The earlier 2 and the new 3 give 5 once the refresh completes.
  EXPECT_EQ(readFreshStatusFile(path, modified(path))->todayCost, 5);
  Settings settings = store.settings();
  settings.menuShows = "week";
  // The settings change alone rewrites the file, through the store subscription, with the new
  // shows value.
  store.setSettings(settings);
  EXPECT_EQ(readFreshStatusFile(path, modified(path))->shows, "week");
}

}  // namespace
}  // namespace zarnivel
