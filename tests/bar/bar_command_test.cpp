// `--bar`: one run with and without a fresh status file; `--bar --follow`: the
// continuous loop in this process, and the real executable as a bar runs it
// (pipes on both ends, signals, a reader that goes).
#include "core/bar/bar_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/bar/quick_bar.h"
#include "core/bar/status_file.h"
#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

extern char** environ;

namespace zarnivel {
namespace {

using testing::SessionLog;
using testing::TestEnvironment;

constexpr Instant kNow = 1'765'800'000.0;

// Reads one line from `fd`, waiting at most `seconds`; empty on timeout or end.
std::string readLine(int fd, double seconds = 20) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// Sets the file's modification time, which is its age for readers.
void setModified(const std::string& path, Instant t) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BarOnce, UsesAFreshStatusFileElseScansAndWritesIt) {
  TestEnvironment env(kNow);
  env.paths.runtimeFolder = env.home.path() + "/run";
  const std::string path = statusFilePath(env.paths);
  SessionLog log(env.logRoot(), "p/s.jsonl");
  log.usage({.date = kNow - 60, .dollars = 2});

  // No file: a scan, whose figures then go to the file and the ledger.
  EXPECT_EQ(BarCommand::once(BarFormat::Plain, env.store(), path).text, "$2.00\n");
  EXPECT_TRUE(std::filesystem::exists(env.ledgerPath()));
  setModified(path, kNow);
  std::optional<Figures> written = readFreshStatusFile(path, kNow);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->todayCost, 2);

  // A fresh file is printed as it stands, even when the logs have moved on.
  log.usage({.date = kNow - 30, .dollars = 5});
  setModified(path, kNow - kStatusFileMaxAge + 1);
  EXPECT_EQ(BarCommand::once(BarFormat::Plain, env.store(), path).text, "$2.00\n");
  // Two refresh intervals old, it is stale: scan again.
  setModified(path, kNow - kStatusFileMaxAge);
  EXPECT_EQ(BarCommand::once(BarFormat::Plain, env.store(), path).text, "$7.00\n");
  // Stale again with nothing new in the logs: the ledger's records tell the
  // same figures, and the ledger is left as it was.
  const auto ledgerWritten = std::filesystem::last_write_time(env.ledgerPath());
  std::filesystem::remove(path);
  EXPECT_EQ(BarCommand::once(BarFormat::Plain, env.store(), path).text, "$7.00\n");
  EXPECT_EQ(std::filesystem::last_write_time(env.ledgerPath()), ledgerWritten);
  setModified(path, kNow);
  ASSERT_TRUE(readFreshStatusFile(path, kNow));
  EXPECT_EQ(readFreshStatusFile(path, kNow)->todayCost, 7);
}

// What `zarnivel` prints from the status file by itself is what the full
// command prints; whatever needs the local calendar is left to that command.
TEST(BarFromStatusFile, PrintsWhatTheFullCommandPrintsOrLeavesItToIt) {
  TestEnvironment env(kNow);
  env.paths.runtimeFolder = env.home.path() + "/run";
  const std::string path = statusFilePath(env.paths);
  SessionLog(env.logRoot(), "p/s.jsonl").usage({.date = kNow - 60, .dollars = 3});
  const std::string scanned = BarCommand::once(BarFormat::Waybar, env.store(), path).text;
  ASSERT_NE(scanned.find(" \u00b7 resets "), std::string::npos) << "a window to reset";

  setModified(path, kNow);
  for (BarFormat format : {BarFormat::Waybar, BarFormat::I3blocks, BarFormat::Json}) {
    const std::optional<BarOutput> quick = barFromStatusFile(format, path, kNow);
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->text, BarCommand::once(format, env.store(), path).text);
  }
  EXPECT_EQ(barFromStatusFile(BarFormat::Waybar, path, kNow)->text, scanned);

  // A file without the tool tip written out: only the waybar line, whose tool
  // tip tells the reset time, needs the calendar.
  std::optional<Figures> figures = readFreshStatusFile(path, kNow);
  ASSERT_TRUE(figures);
  figures->tooltip.clear();
  ASSERT_TRUE(writeStatusFile(path, *figures));
  setModified(path, kNow);
  EXPECT_FALSE(barFromStatusFile(BarFormat::Waybar, path, kNow));
  EXPECT_EQ(barFromStatusFile(BarFormat::Plain, path, kNow)->text, "$3.00\n");
  EXPECT_FALSE(barFromStatusFile(BarFormat::Plain, path, kNow + kStatusFileMaxAge)) << "stale";
}

TEST(BarFollow, PrintsANewLineWhenALogGrowsAndEndsWhenTheReaderGoes) {
  TestEnvironment env(kNow);
  env.paths.runtimeFolder = env.home.path() + "/run";
  SessionLog log(env.logRoot(), "p/s.jsonl");
  log.usage({.date = kNow - 60, .dollars = 1});
  int out[2];
  ASSERT_EQ(::pipe(out), 0);

  BarCommand::FollowOptions options;
  options.format = BarFormat::Plain;
  options.refreshSeconds = 0.05;
  options.outFd = out[1];
  options.inFd = -1;
  options.statusPath = statusFilePath(env.paths);
  std::thread loop([&] { BarCommand::follow(options, env.clock, *env.calendar, env.paths); });

  EXPECT_EQ(readLine(out[0]), "$1.00");
  log.usage({.date = kNow - 30, .dollars = 2});
  EXPECT_EQ(readLine(out[0]), "$3.00");
  // Unchanged refreshes print nothing more (the next line is a minute away).
  pollfd p{out[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0);
  const std::optional<Figures> published =
      readFreshStatusFile(options.statusPath, static_cast<Instant>(::time(nullptr)));
  ASSERT_TRUE(published);
  EXPECT_EQ(published->todayCost, 3);

  ::close(out[0]);
  loop.join();  // returns because its reader went
  ::close(out[1]);
}

// The real program under a bar: stdin and stdout are pipes.
class FollowProcess {
 public:
  explicit FollowProcess(const std::string& home, const char* format = "--bar=i3blocks") {
    ::pipe2(in_, O_CLOEXEC);
    ::pipe2(out_, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
    std::vector<std::string> env = {"HOME=" + home, "TZ=UTC", "LC_ALL=C.UTF-8",
                                    "XDG_RUNTIME_DIR=" + home + "/run"};
    std::vector<char*> envp;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(ZARNIVEL_EXECUTABLE), const_cast<char*>(format),
                    const_cast<char*>("--follow"), nullptr};
    spawned_ = posix_spawn(&pid_, ZARNIVEL_EXECUTABLE, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_[0]);
    ::close(out_[1]);
  }
  ~FollowProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_[1] >= 0) ::close(in_[1]);
    if (out_[0] >= 0) ::close(out_[0]);
  }

  bool spawned() const { return spawned_; }
  int out() const { return out_[0]; }
  int in() const { return in_[1]; }
  pid_t pid() const { return pid_; }
  void closeOut() {
    ::close(out_[0]);
    out_[0] = -1;
  }
  // The wait status, or -1 when the process is still running after `seconds`.
  int wait(double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool spawned_ = false;
  bool waited_ = false;
};

class BarFollowProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(env_.home.path() + "/run");
    SessionLog log(env_.logRoot(), "p/s.jsonl");
    log.usage({.date = testing::earlierTodayUtc(static_cast<Instant>(::time(nullptr)), 60),
               .dollars = 1.5});
  }
  TestEnvironment env_;
};

TEST_F(BarFollowProcess, IgnoresClicksAndExitsCleanlyWhenTheBarGoes) {
  FollowProcess bar(env_.home.path());
  ASSERT_TRUE(bar.spawned());
  // i3blocks reads one JSON object per line in its persistent mode.
  EXPECT_EQ(readLine(bar.out()), R"({"full_text":"$1.50","short_text":"$1.50","urgent":false})");
  const std::string click = R"({"name":"zarnivel","button":1,"x":10,"y":5})"
                            "\n";
  ASSERT_EQ(::write(bar.in(), click.data(), click.size()), static_cast<ssize_t>(click.size()));
  bar.closeOut();
  const int status = bar.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(env_.home.path() + "/run/zarnivel/status.json"));
}

TEST_F(BarFollowProcess, ExitsCleanlyOnTerminationSignals) {
  for (int signal : {SIGTERM, SIGINT, SIGPIPE}) {
    FollowProcess bar(env_.home.path(), "--bar=plain");
    ASSERT_TRUE(bar.spawned());
    EXPECT_EQ(readLine(bar.out()), "$1.50");
    ::kill(bar.pid(), signal);
    if (signal == SIGPIPE) {
      // Ignored: the process lives on until its output goes.
      EXPECT_EQ(bar.wait(0.3), -1);
      bar.closeOut();
    }
    const int status = bar.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace zarnivel
