#include "core/report/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/local_time.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::TempDir;
using testing::TestEnvironment;
using testing::utc;

// The elapsed time is the one figure that depends on the machine.
std::string maskElapsed(const std::string& text) {
  return std::regex_replace(text, std::regex(" in [0-9]+\\.[0-9]s;"), " in X.Xs;");
}

TEST(Report, SummarisesTheFixtureLogs) {
  // Monday 2025-12-15 07:00 in New York; the rolling week starts Monday 12-08 at 07:00.
  TestEnvironment env(utc(2025, 12, 15, 12));
  std::filesystem::copy(ZARNIVEL_SOURCE_DIR "/tests/fixtures/report/.claude",
                        env.home.path() + "/.claude", std::filesystem::copy_options::recursive);
  std::ostringstream out;
  Report::run(out, env.store());

  // Models: seven priced groups, the cheapest (no price, $0) is not listed.
  // Projects: 22.5 rounds to even like printf. Prompts: the long one is cut to
  // 80 characters, its accented letter written as e and a combining accent.
  EXPECT_EQ(maskElapsed(out.str()),
            "Scanned 9 unique requests in X.Xs; skipped 1 duplicate log lines\n"
            "All time $44  today $24  week $29  window $20 ends 2025-12-15 16:00:00 +0000\n"
            "By model:\n"
            "  Opus 4.1: $15\n"
            "  Fable 5.1: $10\n"
            "  Sonnet 4: $7.50\n"
            "  Opus 4.5: $5.00\n"
            "  Haiku 4.5: $3.50\n"
            "  Sonnet 4.5: $3.00\n"
            "Top projects this week:\n"
            "  blog: $22\n"
            "  shop: $6.00\n"
            "  (unknown): $0.50\n"
            "Top prompts this week:\n"
            "  $22  (no prompt text) · blog\n"
            "  $4.00  Add a checkout page\n"
            "  $2.00  Make the cafe\u0301 menu responsive and keep the prices aligned on every "
            "screen size, \n"
            "  $0.50  (no prompt text) · (unknown)\n"
            "Week on Sonnet 5.5 would be $18\n");
  EXPECT_TRUE(std::filesystem::is_directory(env.paths.settingsFolder));
  EXPECT_EQ(env.scheduler.liveTimers(), 0u);
  EXPECT_EQ(env.scheduler.pendingBackground(), 0u);
  EXPECT_EQ(env.notifier.permissionRequests, 0);
}

TEST(Report, RecordsOfDeletedLogsAddOneLineAndOnlyThen) {
  TestEnvironment env(utc(2025, 12, 15, 12));
  std::filesystem::copy(ZARNIVEL_SOURCE_DIR "/tests/fixtures/report/.claude",
                        env.home.path() + "/.claude", std::filesystem::copy_options::recursive);
  auto report = [&] {
    std::ostringstream out;
    Report::run(out, env.store());
    return maskElapsed(out.str());
  };
  const std::string first = report();
  EXPECT_EQ(report(), first) << "nothing deleted: nothing added";
  ASSERT_EQ(first.rfind("Scanned 9 unique requests in X.Xs; skipped 1 duplicate log lines\n", 0),
            0u);

  std::filesystem::remove(env.home.path() + "/.claude/projects/-Users-me-work-blog/s-blog.jsonl");
  const std::string rest = first.substr(first.find('\n') + 1);
  EXPECT_EQ(report(), "Scanned 4 unique requests in X.Xs; skipped 1 duplicate log lines\n" + rest +
                          "Kept from deleted logs: 5 requests, $23\n");
}

// Sums of token counts stop at the largest count: a log with an absurd count
// beside an ordinary one still gives the whole report.
TEST(Report, ClaudeCodesReadingSetsThePeriodsAndAddsTheLastLine) {
  TestEnvironment env(utc(2025, 12, 15, 12));
  std::filesystem::copy(ZARNIVEL_SOURCE_DIR "/tests/fixtures/report/.claude",
                        env.home.path() + "/.claude", std::filesystem::copy_options::recursive);
  std::ostringstream without;
  Report::run(without, env.store());
  // Fetched at 11:42 UTC, 06:42 in New York; the window resets at 14:00 UTC.
  std::ofstream(env.home.path() + "/.claude.json")
      << R"({"cachedUsageUtilization": {"fetchedAtMs": 1765798920000, "utilization": {)"
      << R"("five_hour": {"utilization": 42, "resets_at": "2025-12-15T14:00:00Z"},)"
      << R"("seven_day": {"utilization": 15, "resets_at": "2025-12-20T12:00:00Z"}}}})";
  std::ostringstream with;
  Report::run(with, env.store());

  EXPECT_EQ(without.str().find("Limits from"), std::string::npos) << without.str();
  EXPECT_NE(with.str().find(" ends 2025-12-15 14:00:00 +0000\n"), std::string::npos) << with.str();
  const std::string last = "Limits from Claude Code at 06:42: window 42%, week 15%\n";
  ASSERT_GE(with.str().size(), last.size());
  EXPECT_EQ(with.str().substr(with.str().size() - last.size()), last) << with.str();
}

TEST(Report, HugeTokenCountsGiveTheWholeReport) {
  TestEnvironment env(utc(2025, 12, 15, 12));
  testing::SessionLog log(env.logRoot(), "-work-shop/s1.jsonl");
  log.raw(
      R"({"type":"assistant","sessionId":"s1","requestId":"req_a","timestamp":"2025-12-15T11:00:00.000Z","cwd":"/work/shop","message":{"id":"msg_a","model":"claude-haiku-4-5","usage":{"input_tokens":9223372036854775807,"output_tokens":1}}})");
  log.usage({.date = utc(2025, 12, 15, 11, 30), .dollars = 1});
  std::ostringstream out;
  Report::run(out, env.store());
  const std::string text = out.str();
  EXPECT_NE(text.find("Scanned 2 unique requests"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWeek on Sonnet 5.5 would be $"), std::string::npos) << text;
}

// Texts from the logs reach a terminal: none may carry a control sequence, a
// line break or a change of writing direction into the report.
TEST(Report, LogTextsCannotControlTheTerminal) {
  TestEnvironment env(utc(2025, 12, 15, 12));
  const std::string hostile[] = {
      "\x1b[2J\x1b[H",               // clear the screen
      "\x1b]52;c;ZWNobyBoaQ==\x07",  // write the clipboard
      "x\nAll time $0.00",           // a forged report line
      "\xc2\x9b"
      "31m",  // a C1 control sequence introducer
      "\xe2\x80\xae"
      "txt.exe",  // right-to-left override
      "\xe2\x81\xa6"
      "isolated",  // left-to-right isolate
  };
  testing::SessionLog log(env.logRoot(), "-work/s1.jsonl");
  int n = 0;
  for (const std::string& text : hostile) {
    log.prompt(std::string(78, 'p') + text, "s" + std::to_string(n));
    log.usage({.date = utc(2025, 12, 15, 11),
               .dollars = 1.0 + n,
               .cwd = "/work/" + text,
               .session = "s" + std::to_string(n),
               .model = "claude-" + text});
    ++n;
  }
  std::ostringstream out;
  Report::run(out, env.store());
  const std::string text = out.str();
  // Two lines of totals, six models, six folders, five prompts, their headings, the what-if.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 7 + 7 + 6 + 1) << text;
  for (const char* forbidden : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"})
    EXPECT_EQ(text.find(forbidden), std::string::npos) << text;
  EXPECT_EQ(text.find("\nAll time $0.00:"), std::string::npos);
  EXPECT_NE(text.find(std::string(78, 'p') + "\xef\xbf\xbd[\n"), std::string::npos)
      << "cut after the replacement, never inside a sequence";
}

TEST(Report, WindowTextIsTheEndInUtc) {
  struct Case {
    std::optional<Window> window;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "none"},
      {Window{0, 0}, "ends 1970-01-01 00:00:00 +0000"},
      {Window{0, 1738346400}, "ends 2025-01-31 18:00:00 +0000"},
      {Window{0, 1709251199.9}, "ends 2024-02-29 23:59:59 +0000"},
      {Window{0, 951868800}, "ends 2000-03-01 00:00:00 +0000"},
      {Window{0, 4102444799}, "ends 2099-12-31 23:59:59 +0000"},
      {Window{0, -1}, "ends 1969-12-31 23:59:59 +0000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Report::windowText(c.window), c.expected);
}

// The real program, run with a home and a settings folder of its own.
class Program : public ::testing::Test {
 protected:
  struct Result {
    int status = -1;
    std::string out;
  };

  Result run(const std::string& arguments) {
    return runWith("HOME='" + home.path() + "' XDG_CONFIG_HOME='" + home.path() + "/config'",
                   arguments);
  }
  Result runWith(const std::string& environment, const std::string& arguments) {
    std::string command =
        "env -i " + environment + " TZ=UTC '" ZARNIVEL_EXECUTABLE "' " + arguments + " 2>/dev/null";
    Result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      result.out.append(buffer, n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  TempDir home;
};

constexpr const char* kZeroReport =
    "Scanned 0 unique requests in X.Xs; skipped 0 duplicate log lines\n"
    "All time $0.00  today $0.00  week $0.00  window $0.00 none\n"
    "By model:\n"
    "Top projects this week:\n"
    "Top prompts this week:\n"
    "Week on Sonnet 5.5 would be $0.00\n";

// Without logs the figures are zeros and one last line says where logs were
// looked for; with a log folder but no billed message, it says that instead.
TEST_F(Program, ReportWithoutLogsIsAllZeros) {
  Result result = run("--report");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(maskElapsed(result.out), std::string(kZeroReport) +
                                         "No Claude Code logs found in ~/.claude/projects or "
                                         "~/.config/claude/projects.\n");
  EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/config/Zarnivel"));

  std::filesystem::create_directories(home.path() + "/.claude/projects/p");
  std::ofstream(home.path() + "/.claude/projects/p/s.jsonl") << "{\"type\":\"summary\"}\n";
  EXPECT_EQ(
      maskElapsed(run("--report").out),
      std::string(kZeroReport) + "No billed Claude Code messages found in ~/.claude/projects.\n");
  // Nothing to keep: no ledger, not even its folder.
  const std::string data = home.path() + "/.local/share/Zarnivel";
  EXPECT_FALSE(std::filesystem::exists(data));

  std::ofstream(home.path() + "/.claude/projects/p/s.jsonl", std::ios::app)
      << R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{"id":"m1",)"
      << R"("model":"claude-haiku-4-5","usage":{"input_tokens":1000000}}})" << '\n';
  EXPECT_NE(run("--report").out.find("Scanned 1 unique requests"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(data + "/ledger.sqlite3"));
}

// A HOME that names no folder (a service account, a mistyped variable) is
// never made, nor anything in it.
TEST_F(Program, ReportWithAHomeThatIsNotThereMakesNothing) {
  const std::string missing = home.path() + "/gone/home";
  const Result result = runWith("HOME='" + missing + "'", "--report");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("All time $0.00"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/gone"));
}

// A reader that has gone away (`zarnivel --report | head -0`) ends nothing but
// the writing: no signal, nothing on standard error, status 0.
TEST_F(Program, ReportToAClosedPipeExitsQuietly) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  const std::string errPath = home.path() + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The test runner may itself ignore SIGPIPE; the program must not rely on its parent.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const std::string homeVar = "HOME=" + home.path();
  const std::string configVar = "XDG_CONFIG_HOME=" + home.path() + "/config";
  char* argv[] = {const_cast<char*>(ZARNIVEL_EXECUTABLE), const_cast<char*>("--report"), nullptr};
  char* envp[] = {const_cast<char*>(homeVar.c_str()), const_cast<char*>(configVar.c_str()),
                  const_cast<char*>("TZ=UTC"), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, ZARNIVEL_EXECUTABLE, &actions, &attributes, argv, envp), 0);
  ::close(pipeEnds[1]);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  EXPECT_EQ(std::filesystem::file_size(errPath), 0u);
}

// Near misses are a wrong command line (status 2); no argument starts the tray
// application, which without a display (the environment here has none) refuses
// with status 1. Neither prints a report.
TEST_F(Program, OnlyTheExactArgumentSelectsTheReport) {
  struct Case {
    const char* arguments;
    int status;
  } cases[] = {{"", 1},       {"--reports", 2}, {"-report", 2},
               {"report", 2}, {"--REPORT", 2},  {"'--report '", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Result result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace zarnivel
