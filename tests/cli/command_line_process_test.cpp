// The real executable's command line, started as a user would, with no
// display, a session bus address that leads nowhere and a runtime folder of
// its own: none of the options may reach for any of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TempDir;

// status stays -1 when the spawn fails or the child does not exit normally; out and err hold the
// whole redirected files.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets fresh home and runtime temporary folders; the runtime folder starts empty, which
// runtimeUntouched relies on.
class CommandLineProcess : public ::testing::Test {
 protected:
  // Starts `program`, sends its stdout and stderr to files under home (truncated each run), waits
  // for it to end and reads both files back. Files need no reader during the wait, so a large
  // output cannot stall the child on a full pipe.
  Outcome run(const std::vector<std::string>& arguments,
              const std::string& program = ZARNIVEL_EXECUTABLE) {
    const std::string outPath = home.path() + "/stdout";
    const std::string errPath = home.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // argv[0] is the program path itself; the list ends with a null pointer as exec requires.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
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
    // posix_spawn gets only these variables, so nothing of the test process's environment (a
    // display or a real bus) reaches the child.
    std::vector<char*> envp;
    for (const std::string& variable : variables)
      envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    Outcome outcome;
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns the default outcome: status -1 and empty texts.
    if (spawned != 0) return outcome;
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal also gives -1, so a crash never passes as status 0, 1 or 2.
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

  // True when no run has created anything under the runtime folder.
  bool runtimeUntouched() const { return std::filesystem::is_empty(runtime.path()); }

  TempDir home;
  TempDir runtime;
};

// Each case must exit 0 with the expected start on stdout and nothing on stderr; the cases show
// --help and --version win over --report in either order.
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
    // Front and back name the case in failure messages; for one argument both are that argument.
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.out.starts_with(c.outStart)) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  }
  // -V prints exactly the version line.
  EXPECT_EQ(run({"-V"}).out, version) << "one line, nothing more";
  const std::string help = run({"--help"}).out;
  // The help text mentions each of these options.
  for (const char* option :
       {"--help", "--version", "--report", "--bar", "--follow", "--statusline"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_TRUE(runtimeUntouched());
}

// Each bad command line gives status 2, no stdout, and stderr of exactly the fault line plus the
// hint line. The first fault is the one named ("--bogus --report" names --bogus), and --help does
// not rescue a later unknown option.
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
      {{"--daily", "--since=2026-02-30"},
       "zarnivel: invalid date '2026-02-30' for --since (use YYYY-MM-DD)"},
      {{"--monthly", "--since=2026-11-05", "--until=2026-11-01"},
       "zarnivel: --since=2026-11-05 is after --until=2026-11-01"},
      {{"--export-csv=2026-13"},
       "zarnivel: invalid month '2026-13' for --export-csv (use YYYY-MM)"},
      {{"--share-folder"},
       "zarnivel: option --share-folder needs a value (--share-folder=PATH|off)"},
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

  // No arguments means the tray; with no display variable set, status 1 is the expected refusal.
  const Outcome tray = run({});
  EXPECT_EQ(tray.status, 1);
#ifdef ZARNIVEL_TRAY_EXECUTABLE
  EXPECT_NE(tray.err.find("no display found"), std::string::npos) << tray.err;
#else  // a build of the core alone: the tray is named as missing
  EXPECT_NE(tray.err.find("cannot start zarnivel-tray"), std::string::npos) << tray.err;
#endif
  EXPECT_TRUE(runtimeUntouched());
}

// The tables and the export run in the core helper and need no display.
TEST_F(CommandLineProcess, TheTablesAndTheExportRunWithoutADisplay) {
  // The logs under the fresh home are empty, so only the heading line is checked.
  const Outcome daily = run({"--daily", "--since=2026-11-01"});
  EXPECT_EQ(daily.status, 0) << daily.err;
  EXPECT_TRUE(daily.out.starts_with("Cost per local day, from 2026-11-01\n")) << daily.out;
  const Outcome json = run({"--monthly", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"format\": \"zarnivel-table\""), std::string::npos) << json.out;

  // An export of a month with no usage: the detail header, an empty line, then the totals header.
  const std::string empty =
      "client,project,date,model,requests,input_tokens,output_tokens,cache_write_tokens,"
      "cache_read_tokens,api_cost_usd,billable_usd\n\nclient,total_api_cost_usd,billable_usd\n";
  // "--output=-" sends the export to stdout.
  const Outcome csv = run({"--export-csv=2026-11", "--output=-"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, empty);
  // An output path in a folder that does not exist gives status 1 and the system's error text
  // after the path.
  const Outcome nowhere = run({"--export-csv=2026-11", "--output=" + home.path() + "/no/x.csv"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err,
            "zarnivel: cannot write " + home.path() + "/no/x.csv: No such file or directory\n");
  EXPECT_TRUE(runtimeUntouched());
}

// Sharing is set up without a desktop: zarnivel hands the option to its
// helper, which writes a whole settings file that the next run reads.
TEST_F(CommandLineProcess, TheShareFolderIsWrittenIntoAWholeSettingsFile) {
  const std::string sync = home.path() + "/Sync";
  std::filesystem::create_directory(sync);
  const Outcome on = run({"--share-folder=" + sync});
  EXPECT_EQ(on.status, 0) << on.err;
  // The settings file lies under XDG_CONFIG_HOME as set in run.
  const std::string settings = home.path() + "/config/Zarnivel/settings.json";
  EXPECT_EQ(on.out, "Zarnivel shares usage through " + sync + " (" + settings + ")\n");
  EXPECT_EQ(on.err, "");
  const std::string text = read(settings);
  EXPECT_NE(text.find("\"shareFolder\":\"" + sync + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"menuShows\":\"today\""), std::string::npos) << "a whole file: " << text;

  // "off" removes the key entirely, while an empty value is a command-line fault with status 2.
  EXPECT_EQ(run({"--share-folder=off"}).status, 0);
  EXPECT_EQ(read(settings).find("shareFolder"), std::string::npos);
  EXPECT_EQ(run({"--share-folder="}).status, 2);
  EXPECT_TRUE(runtimeUntouched());
}

// The program a bar polls answers from a fresh status file on its own and
// hands the other commands to its helpers, found beside it (a build folder)
// or in the helpers' folder of an installation, and named when missing.
TEST_F(CommandLineProcess, TheBarAnswersFromTheStatusFileAndTheRestGoesToTheHelpers) {
  // The status file is written by hand where the runtime folder leads, with a scan time of now in
  // UTC so it counts as fresh.
  std::filesystem::create_directory(runtime.path() + "/zarnivel");
  const std::time_t now = std::time(nullptr);
  char scanTime[32];
  std::strftime(scanTime, sizeof scanTime, "%FT%TZ", std::gmtime(&now));
  std::ofstream(runtime.path() + "/zarnivel/status.json")
      << R"({"version":2,"scanTime":")" << scanTime
      << R"(","shows":"today","title":"$12.34","today":{"cost":12.34},)"
         R"("window":{"cost":1.0,"budget":null,"fraction":null,"start":null,"end":null,)"
         R"("runsOutAt":null,"calibration":"none"},"week":{"cost":20.0,"budget":null,)"
         R"("fraction":null,"start":null,"resetsAt":null,"source":"rolling","readingSeenAt":null,)"
         R"("calibration":"none"},"burnPerHour":0.0})";
  const Outcome bar = run({"--bar=plain"});
  EXPECT_EQ(bar.status, 0);
  EXPECT_EQ(bar.out, "$12\n") << "the logs are empty: only the file holds this figure";
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/data")) << "no ledger opened";

  // Alone in a folder, without a helpers' folder beside it: what needs a
  // helper says which one is missing and where it was looked for.
  const std::string bin = home.path() + "/bin";
  const std::string lone = bin + "/zarnivel";
  std::filesystem::create_directory(bin);
  // The executable copied alone into bin, with no helpers beside it.
  std::filesystem::copy_file(ZARNIVEL_EXECUTABLE, lone);
  EXPECT_EQ(run({"--bar=plain"}, lone).out, "$12\n") << "answered without a helper";
  const struct {
    std::vector<std::string> arguments;
    std::string helper;
  } handOvers[] = {{{"--report"}, "zarnivel-core"}, {{}, "zarnivel-tray"}};
  for (const auto& c : handOvers) {
    const Outcome missing = run(c.arguments, lone);
    EXPECT_EQ(missing.status, 1);
    // The message names both places searched: bin itself and the helpers' folder relative to it.
    EXPECT_EQ(missing.err, "zarnivel: cannot start " + c.helper + ": it is neither in " + bin +
                               " nor in " + bin + "/" ZARNIVEL_HELPERS_FROM_BIN "\n");
  }

  // An installed layout: the helpers in the helpers' folder.
  const std::string helpers = bin + "/" ZARNIVEL_HELPERS_FROM_BIN;
  std::filesystem::create_directories(helpers);
  // Only the core helper is installed first, so the report can run from the copy.
  std::filesystem::copy_file(ZARNIVEL_CORE_EXECUTABLE, helpers + "/zarnivel-core");
  const Outcome report = run({"--report"}, lone);
  EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(report.out.starts_with("Scanned 0 unique requests")) << report.out;
#ifdef ZARNIVEL_TRAY_EXECUTABLE  // a build of the core alone has no tray
  std::filesystem::copy_file(ZARNIVEL_TRAY_EXECUTABLE, helpers + "/zarnivel-tray");
  const Outcome tray = run({}, lone);
  EXPECT_EQ(tray.status, 1);
  // The refusal now comes from the tray itself, which shows the copy found and started it in the
  // helpers' folder.
  EXPECT_NE(tray.err.find("no display found"), std::string::npos) << tray.err;
#endif
}

}  // namespace
}  // namespace zarnivel
