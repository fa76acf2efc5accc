// The real executable as a user starts it: without a display, twice in one
// session (with and without a session bus), and stopped while it scans.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_environment.h"
#include "ui/ui_wait.h"

namespace zarnivel::ui {
namespace {

using testing::TempDir;
using testing::waitUntil;

// Path of the built program, supplied at compile time. Each test runs it as a separate process.
const QString kExecutable = QStringLiteral(ZARNIVEL_EXECUTABLE);

class AppProcessTest : public ::testing::Test {
 protected:
  // Points HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR at temporary folders, so settings and the
  // lock file stay inside the test. The offscreen platform, with DISPLAY and WAYLAND_DISPLAY
  // removed, lets the app start without a screen. Tests that also remove QT_QPA_PLATFORM see it
  // with no display at all.
  AppProcessTest() {
    env.insert("HOME", QString::fromStdString(home.path()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.path() + "/.config"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
  }
  ~AppProcessTest() override {
    // Kills with SIGKILL any process still running and waits up to 5 s for each. A failed
    // assertion would otherwise leave an instance holding the bus name or the lock for later
    // tests.
    for (QProcess* p : {&first, &second}) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

  void start(QProcess& process, const QStringList& args = {}) {
    // The environment has to be set before start(). The ASSERT only returns from this helper, so
    // the test goes on after a failed start.
    process.setProcessEnvironment(env);
    process.start(kExecutable, args);
    ASSERT_TRUE(process.waitForStarted(5000));
  }

  // Sends SIGTERM, as a session ending does, and expects a clean exit 0.
  void terminate(QProcess& process, int withinMs = 15000) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(withinMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The child's standard error is appended to the message when the exit code is not 0.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }

  std::string settingsFile() const { return home.path() + "/.config/Zarnivel/settings.json"; }

  std::string writeSettings() {
    std::filesystem::create_directories(home.path() + "/.config/Zarnivel");
    // Fixed text that the test compares byte for byte after the app exits, so any rewrite of the
    // file at shutdown, even a reformatting, makes the test fail.
    const std::string text =
        R"({"clientRules":[],"markupPercent":10,"weeklyResetWeekday":3,"weeklyResetHour":8,)"
        R"("alertLevels":[0.7,0.9],"menuShows":"week"})";
    std::ofstream(settingsFile()) << text;
    return text;
  }

  std::string readSettings() const {
    std::stringstream text;
    text << std::ifstream(settingsFile()).rdbuf();
    return text.str();
  }

  TempDir home;
  TempDir runtime;
  // Inherits DBUS_SESSION_BUS_ADDRESS, so the app and the test see the same session bus.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QProcess first;
  QProcess second;
};

// With no display the program must fail with exit code 1: one line on standard error naming
// --report, and nothing on standard output.
TEST_F(AppProcessTest, WithoutADisplayItSaysToUseTheReportAndExitsOne) {
  env.remove("QT_QPA_PLATFORM");
  start(first);
  ASSERT_TRUE(first.waitForFinished(10000));
  EXPECT_EQ(first.exitCode(), 1);
  const QString err = QString::fromUtf8(first.readAllStandardError());
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  EXPECT_TRUE(err.contains("--report")) << err.toStdString();
  EXPECT_TRUE(first.readAllStandardOutput().isEmpty());
}

TEST_F(AppProcessTest, TheReportNeedsNoDisplay) {
  env.remove("QT_QPA_PLATFORM");
  // The temporary home has no logs, so the report counts zero requests.
  start(first, {"--report"});
  ASSERT_TRUE(first.waitForFinished(20000));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_TRUE(first.readAllStandardOutput().startsWith("Scanned 0 unique requests"));
}

TEST_F(AppProcessTest, ASecondStartInTheSessionGivesWayAndTheFirstKeepsItsSettings) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "run under dbus-run-session";
  const std::string settings = writeSettings();
  start(first);
  // Waits until the first instance owns its bus name before starting the second, so the second
  // always finds it there.
  ASSERT_TRUE(waitUntil(
      [&] { return bus.interface()->isServiceRegistered("org.zarnivel.Zarnivel").value(); },
      15000));

  start(second);
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitCode(), 0);
  // The second start ends with exit 0 and leaves the first running.
  EXPECT_EQ(first.state(), QProcess::Running);

  terminate(first);
  // The settings file is unchanged after the first instance exits, and its bus name is released.
  EXPECT_EQ(readSettings(), settings);
  EXPECT_FALSE(bus.interface()->isServiceRegistered("org.zarnivel.Zarnivel").value());
}

TEST_F(AppProcessTest, WithoutASessionBusALockFileKeepsToOneInstance) {
  // A bus address whose socket does not exist, so no session bus is reachable and the lock file in
  // XDG_RUNTIME_DIR has to keep to one instance.
  env.insert("DBUS_SESSION_BUS_ADDRESS",
             "unix:path=" + QString::fromStdString(runtime.path()) + "/no-bus-here");
  start(first);
  // The first one holds its lock once the file is among its open files.
  const std::filesystem::path lock =
      runtime.path() + "/zarnivel-" + std::to_string(::getuid()) + ".lock";
  // Each entry of /proc/<pid>/fd is a symlink to a file the process has open. The error_code
  // overloads keep a vanished descriptor from throwing, and a failed read_symlink gives an empty
  // path that never equals the lock.
  const std::string fds = "/proc/" + std::to_string(first.processId()) + "/fd";
  ASSERT_TRUE(waitUntil(
      [&] {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
          if (std::filesystem::read_symlink(fd.path(), ec) == lock) return true;
        return false;
      },
      15000));

  start(second);
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  terminate(first);
}

TEST_F(AppProcessTest, StoppedWhileTheFirstScanRunsItEndsAtOnce) {
  {
    // 6000 user lines of about 4 KB each, roughly 24 MB with no usage in them, so the first scan
    // is still running when SIGTERM arrives.
    std::filesystem::create_directories(home.path() + "/.claude/projects/p");
    std::ofstream out(home.path() + "/.claude/projects/p/big.jsonl", std::ios::binary);
    const std::string filler(4000, 'x');
    for (int i = 0; i < 6000; ++i)
      out << R"({"type":"user","message":{"role":"user","content":")" << filler << "\"}}\n";
  }
  const std::string settings = writeSettings();
  QDBusConnection bus = QDBusConnection::sessionBus();
  start(first);
  // Up once it owns its name; its first scan starts right after.
  ASSERT_TRUE(waitUntil(
      [&] { return bus.interface()->isServiceRegistered("org.zarnivel.Zarnivel").value(); },
      15000));
  // A tighter 10 s limit than the default 15 s. The settings must still be left exactly as
  // written.
  terminate(first, 10000);
  EXPECT_EQ(readSettings(), settings);
}

}  // namespace
}  // namespace zarnivel::ui
