// The real executable's command line, started as a user would, with no
// display, a session bus address that leads nowhere and a runtime folder of
// its own: none of the options may reach for any of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TempDir;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CommandLineProcess : public ::testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& arguments) {
    const std::string outPath = home.path() + "/stdout";
    const std::string errPath = home.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv{const_cast<char*>(ZARNIVEL_EXECUTABLE)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: the tray program would
    // refuse with status 1, so any other status shows it never started.
    const std::vector<std::string> variables{
        "HOME=" + home.path(),
        "XDG_CONFIG_HOME=" + home.path() + "/config",
        "XDG_DATA_HOME=" + home.path() + "/data",
        "XDG_RUNTIME_DIR=" + runtime.path(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.path() + "/no-bus-here",
        "TZ=UTC",
        "LC_ALL=C.UTF-8"};
    std::vector<char*> envp;
    for (const std::string& variable : variables)
      envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    Outcome outcome;
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, ZARNIVEL_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return outcome;
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read(outPath);
    outcome.err = read(errPath);
    return outcome;
  }

  static std::string read(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }

  bool runtimeUntouched() const { return std::filesystem::is_empty(runtime.path()); }

  TempDir home;
  TempDir runtime;
};

TEST_F(CommandLineProcess, HelpAndVersionGoToStandardOutputAndExitZero) {
  const std::string version = std::string("zarnivel ") + ZARNIVEL_PROJECT_VERSION + "\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string outStart;
  } cases[] = {
      {{"--help"}, "Usage: zarnivel [OPTION]..."},
      {{"-h"}, "Usage: zarnivel [OPTION]..."},
      {{"--report", "--help"}, "Usage: zarnivel [OPTION]..."},
      {{"-V"}, version},
      {{"--version"}, version},
      {{"--version", "--report"}, version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.out.starts_with(c.outStart)) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_EQ(run({"-V"}).out, version) << "one line, nothing more";
  const std::string help = run({"--help"}).out;
  for (const char* option :
       {"--help", "--version", "--report", "--bar", "--follow", "--statusline"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_TRUE(runtimeUntouched());
}

TEST_F(CommandLineProcess, AWrongCommandLineNamesTheFaultOnStandardErrorAndExitsTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string firstLine;
  } cases[] = {
      {{"--bogus"}, "zarnivel: unknown option '--bogus'"},
      {{"--bogus=1"}, "zarnivel: unknown option '--bogus'"},
      {{"-x"}, "zarnivel: unknown option '-x'"},
      {{"--reports"}, "zarnivel: unknown option '--reports'"},
      {{"report"}, "zarnivel: unexpected argument 'report'"},
      {{"one", "--report"}, "zarnivel: unexpected argument 'one'"},
      {{"--report", "two"}, "zarnivel: unexpected argument 'two'"},
      {{"--bogus", "--report"}, "zarnivel: unknown option '--bogus'"},
      {{"--help", "--bogus"}, "zarnivel: unknown option '--bogus'"},
      {{"--report=full"}, "zarnivel: option --report takes no value"},
      {{"--report", "--bar"}, "zarnivel: options --report and --bar cannot be used together"},
      {{"--follow"}, "zarnivel: option --follow needs --bar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.firstLine + "\nTry 'zarnivel --help'.\n");
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_TRUE(runtimeUntouched());
}

TEST_F(CommandLineProcess, TheReportRunsWithoutADisplayAndNothingElseStartsTheTray) {
  const Outcome report = run({"--report"});
  EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(report.out.starts_with("Scanned 0 unique requests")) << report.out;
  EXPECT_EQ(run({"--", "--report"}).status, 2) << "after --, it is an argument";

  const Outcome tray = run({});
  EXPECT_EQ(tray.status, 1);
  EXPECT_NE(tray.err.find("no display found"), std::string::npos) << tray.err;
  EXPECT_TRUE(runtimeUntouched());
}

}  // namespace
}  // namespace zarnivel
