/*
 * Tests the status line feed, installing and removing it in Claude Code's settings, and the
 * command text that runs it, all inside a temporary home folder. The StatusLine fixture points
 * `paths.home` and `paths.stateFolder` into a TempDir and creates `.claude`, so
 * `claudeSettingsPath` resolves to `settingsPath()`. `install` and `uninstall` call the setup
 * functions with one fixed Zarnivel command. `installBefore` writes a fresh settings file and
 * installs in front of an optional previous command. `feed` then runs the feed once at `kNow`,
 * with a file as its input and another as its output.
 */
#include "core/statusline/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/bar/status_file.h"
#include "core/limits/limits_file.h"
#include "core/statusline/status_line_setup.h"
#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TempDir;

// Fixed instant handed to every feed run; reset times and file times below are set relative to it,
// so freshness checks give the same answer on every run.
constexpr Instant kNow = 1774000000;
// Five-hour limit at 42% resetting an hour after kNow, weekly at 15.2% resetting a day after; the
// feed shows these as "5h 42% · week 15%" while the stored reading keeps 15.2.
const std::string kFeed =
    R"({"session_id": "s", "rate_limits": {"five_hour": {"used_percentage": 42, "resets_at": )" +
    std::to_string(static_cast<long long>(kNow) + 3600) +
    R"(}, "seven_day": {"used_percentage": 15.2, "resets_at": )" +
    std::to_string(static_cast<long long>(kNow) + 86400) + "}}}";

// Reads in binary mode so that NUL and 0xff bytes in a command's output compare exactly.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates or truncates the file, in binary mode.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class StatusLine : public ::testing::Test {
 protected:
  StatusLine() {
    paths.home = home.path();
    paths.stateFolder = home.path() + "/.local/state/Zarnivel";
    std::filesystem::create_directories(home.path() + "/.claude");
  }

  std::string settingsPath() const { return home.path() + "/.claude/settings.json"; }

  // Empty beforeWrite: nothing changes the file between reading and replacing it.
  StatusLineSetup setup() const { return {paths, "/opt/zarnivel/bin/zarnivel --statusline", {}}; }

  // `said` gets out and err joined, so one string can be searched for either message.
  int install(std::string* said = nullptr) {
    std::ostringstream out, err;
    int status = installStatusLine(setup(), out, err);
    if (said) *said = out.str() + err.str();
    return status;
  }

  int uninstall() {
    std::ostringstream out, err;
    return uninstallStatusLine(setup(), out, err);
  }

  // Installs the feed in front of `previous` (none: no statusLine before).
  void installBefore(const std::optional<std::string>& previous) {
    // A `model` member is always present, so the settings file is never an empty object.
    nlohmann::json settings = {{"model", "opus"}};
    if (previous) settings["statusLine"] = {{"type", "command"}, {"command", *previous}};
    writeText(settingsPath(), settings.dump());
    // A failed ASSERT here only leaves this helper; the calling test carries on.
    ASSERT_EQ(install(), 0);
  }

  struct Run {
    int status;
    std::string output;
  };
  // One run of the feed with `input` on its standard input.
  Run feed(const std::string& input) {
    // Input goes through a regular file, so the feed reads to end of file at once without a pipe
    // or a writer thread.
    writeText(home.path() + "/in", input);
    int in = ::open((home.path() + "/in").c_str(), O_RDONLY | O_CLOEXEC);
    int out =
        ::open((home.path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Error output stays on the test process's own stderr (2).
    int status = runStatusLineFeed(paths, kNow, {in, out, 2});
    ::close(in);
    ::close(out);
    return {status, readText(home.path() + "/out")};
  }

  TempDir home;
  Paths paths;
};

TEST_F(StatusLine, PassesInputOutputAndStatusThroughThePreviousCommand) {
  ::setenv("ZARNIVEL_TEST_WORD", "kept", 1);
  // The length is given because the literal holds a NUL: 9 bytes "line one\n", NUL, 0xff, then 22
  // more, 33 in all.
  const std::string binary("line one\n\0\xff no newline at the end", 33);
  struct Case {
    const char* name;
    const char* command;
    std::string input;
    int status;
    std::string output;
  } cases[] = {
      {"the same input bytes", "cat", binary, 0, binary},
      {"a failing command", "printf 'x\\0y'; exit 3", kFeed, 3, std::string("x\0y", 3)},
      {"a slow command", "sleep 0.3; printf slow", kFeed, 0, "slow"},
      {"a command that reads nothing", "printf done", std::string(300000, 'a'), 0, "done"},
      {"killed by a signal", "kill -TERM $$", kFeed, 128 + SIGTERM, ""},
      {"the environment", "printf %s \"$ZARNIVEL_TEST_WORD\"", kFeed, 0, "kept"},
      {"an input above the limit", "wc -c | tr -d ' \\n'",
       std::string(kStatusLineInputLimit + 5, '{'), 0, std::to_string(kStatusLineInputLimit + 5)},
  };
  // Each case starts from no recorded state, so every installBefore is a first install that
  // records its own command.
  for (const Case& c : cases) {
    std::filesystem::remove(paths.stateFolder + "/statusline.json");
    installBefore(c.command);
    Run run = feed(c.input);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.output, c.output) << c.name;
  }
  ::unsetenv("ZARNIVEL_TEST_WORD");
}

// With no previous command the feed prints its own line and stores both readings.
TEST_F(StatusLine, RecordsTheReadingsAndShowsThemWithoutAPreviousCommand) {
  installBefore(std::nullopt);
  Run run = feed(kFeed);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "5h 42% \u00b7 week 15%\n");
  // Two readings come back in input order: five-hour first, then seven-day.
  std::vector<LimitReading> stored = limits_file::read(limits_file::path(paths));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].percent, 42);
  EXPECT_EQ(stored[1].percent, 15.2);

  // An input without readings shows the stored ones; bad input is no failure.
  EXPECT_EQ(feed("{}").output, "5h 42% \u00b7 week 15%\n");
  std::filesystem::remove_all(paths.stateFolder);
  // With the state folder gone, invalid JSON records nothing, the fallback text is shown, and the
  // status is still 0.
  Run bad = feed("not json");
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.output, "Zarnivel: no limits yet\n");
}

TEST_F(StatusLine, WithoutReadingsShowsZarnivelsOwnFiguresFromTheStatusFile) {
  installBefore(std::nullopt);
  // Sets a runtime folder, which gives statusFilePath a place to write to.
  paths.runtimeFolder = home.path() + "/run";
  const std::string statusPath = statusFilePath(paths);
  Figures figures;
  // 3.456 is shown as $3.46: two decimals, rounded.
  figures.todayCost = 3.456;
  figures.windowCost = 1.2;
  ASSERT_TRUE(writeStatusFile(statusPath, figures));
  // Access and modification times are set to kNow, so the file counts as fresh during the feed.
  const timespec times[2] = {{static_cast<time_t>(kNow), 0}, {static_cast<time_t>(kNow), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, statusPath.c_str(), times, 0), 0);
  // What Claude Code passes a user who pays per token: no rate_limits.
  const std::string apiKeyFeed =
      R"({"session_id": "s", "model": {"id": "claude-opus-4-1"}, "cost": {"total_cost_usd": 0.5}})";
  EXPECT_EQ(feed(apiKeyFeed).output, "Today $3.46 \u00b7 window $1.20\n");

  // The "(40%)" part appears only once a window budget is set; the fraction 0.4 gives the 40.
  figures.windowBudget = 3;
  figures.windowFraction = 0.4;
  ASSERT_TRUE(writeStatusFile(statusPath, figures));
  ASSERT_EQ(::utimensat(AT_FDCWD, statusPath.c_str(), times, 0), 0);
  EXPECT_EQ(feed(apiKeyFeed).output, "Today $3.46 \u00b7 window $1.20 (40%)\n");

  // A file past its minute still answers for a while, when a refresh has been
  // started (here: just now, so none is started again).
  const std::string stamp = paths.runtimeFolder + "/refresh-started";
  // A refresh stamp dated kNow means a scan was started within the last minute, so the feed starts
  // no new one.
  writeText(stamp, "");
  ASSERT_EQ(::utimensat(AT_FDCWD, stamp.c_str(), times, 0), 0);
  // At 5 minutes old the status file still answers; at 20 minutes, past the ten-minute limit, the
  // line falls back to "no limits yet".
  for (const auto& [age, shown] : {std::pair{5 * 60, "Today $3.46 \u00b7 window $1.20 (40%)\n"},
                                   std::pair{20 * 60, "Zarnivel: no limits yet\n"}}) {
    const timespec old[2] = {{static_cast<time_t>(kNow) - age, 0},
                             {static_cast<time_t>(kNow) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, statusPath.c_str(), old, 0), 0);
    EXPECT_EQ(feed(apiKeyFeed).output, shown) << age;
  }

  // Readings, when Claude Code passes them, are what the line shows.
  EXPECT_EQ(feed(kFeed).output, "5h 42% \u00b7 week 15%\n");
}

TEST_F(StatusLine, APreviousCommandThatRunsTheFeedAgainNeverRecurses) {
  // The previous command sees the marker, so a feed it runs knows where it is.
  installBefore("printf %s \"$ZARNIVEL_STATUSLINE\"");
  // The previous command sees the marker set to "1" in its environment.
  EXPECT_EQ(feed(kFeed).output, "1");

  // A feed run inside it shows its own line and starts nothing.
  std::filesystem::remove(paths.stateFolder + "/statusline.json");
  installBefore("touch '" + home.path() + "/ran'");
  ::setenv(kStatusLineMarker, "1", 1);
  const Run nested = feed(kFeed);
  ::unsetenv(kStatusLineMarker);
  EXPECT_EQ(nested.status, 0);
  EXPECT_EQ(nested.output, "5h 42% \u00b7 week 15%\n");
  // The touch command never ran, so no previous command was started.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/ran"));
}

TEST_F(StatusLine, InstallKeepsEveryOtherKeyAndUninstallRestoresTheBytes) {
  // Four-space indents, no final newline, keys out of order, text that JSON
  // could write in other ways.
  const std::string original =
      "{\n    \"zeta\": 1,\n    \"statusLine\": {\"type\": \"command\", \"command\": "
      "\"~/bin/line.sh\","
      " \"padding\": 2},\n    \"alpha\": \"caf\\u00e9\",\n    \"n\": 1.50\n}";
  writeText(settingsPath(), original);
  std::string said;
  ASSERT_EQ(install(&said), 0) << said;
  nlohmann::ordered_json installed = nlohmann::ordered_json::parse(readText(settingsPath()));
  std::vector<std::string> keys;
  for (auto& [key, value] : installed.items())
    keys.push_back(key);
  // The statusLine member keeps its place between zeta and alpha.
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "statusLine", "alpha", "n"}));
  EXPECT_EQ(installed["statusLine"]["command"], "/opt/zarnivel/bin/zarnivel --statusline");
  // Padding carries over from the replaced statusLine object.
  EXPECT_EQ(installed["statusLine"]["padding"], 2);
  // The first install's backup holds the file byte for byte.
  EXPECT_EQ(readText(settingsPath() + ".zarnivel-backup"), original);
  EXPECT_EQ(previousStatusLineCommand(paths), "~/bin/line.sh");

  // Installing again changes nothing and never records itself.
  const std::string once = readText(settingsPath());
  // The line already runs this exact command, so nothing is written and the state is left as it
  // was.
  ASSERT_EQ(install(&said), 0);
  EXPECT_NE(said.find("already"), std::string::npos) << said;
  EXPECT_EQ(readText(settingsPath()), once);
  EXPECT_EQ(previousStatusLineCommand(paths), "~/bin/line.sh");

  // The file is untouched since install and the backup matches the recorded original, so the
  // original bytes are restored exactly.
  ASSERT_EQ(uninstall(), 0);
  EXPECT_EQ(readText(settingsPath()), original);
  EXPECT_EQ(previousStatusLineCommand(paths), std::nullopt);
  // Run again, uninstall finds no Zarnivel line, returns 0 and leaves the file alone.
  EXPECT_EQ(uninstall(), 0) << "nothing to undo";
  EXPECT_EQ(readText(settingsPath()), original);
}

TEST_F(StatusLine, UninstallAfterOtherChangesPutsBackOnlyTheStatusLine) {
  writeText(settingsPath(), R"({"a": 1, "b": 2})");
  ASSERT_EQ(install(), 0);
  nlohmann::ordered_json edited = nlohmann::ordered_json::parse(readText(settingsPath()));
  // The added member changes the file's fingerprint, so uninstall only splices the statusLine
  // member; the original had none, so it is removed.
  edited["c"] = 3;
  writeText(settingsPath(), edited.dump(2));
  ASSERT_EQ(uninstall(), 0);
  EXPECT_EQ(nlohmann::ordered_json::parse(readText(settingsPath())).dump(),
            R"({"a":1,"b":2,"c":3})");

  // Without a file before, removing deletes the one that installing made.
  std::filesystem::remove(settingsPath());
  ASSERT_EQ(install(), 0);
  ASSERT_TRUE(std::filesystem::exists(settingsPath()));
  ASSERT_EQ(uninstall(), 0);
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));
}

TEST_F(StatusLine, RefusesWhenTheFileChangesMeanwhileOrIsNotAnObject) {
  writeText(settingsPath(), R"({"a": 1})");
  StatusLineSetup racing = setup();
  // Changes the file between reading and replacing it; the re-read no longer matches, so the
  // install refuses.
  racing.beforeWrite = [this] { writeText(settingsPath(), R"({"a": 2})"); };
  std::ostringstream out, err;
  EXPECT_EQ(installStatusLine(racing, out, err), 1);
  EXPECT_NE(err.str().find("changed meanwhile"), std::string::npos) << err.str();
  EXPECT_EQ(readText(settingsPath()), R"({"a": 2})");
  // The failed install removes the state it had already written.
  EXPECT_FALSE(std::filesystem::exists(paths.stateFolder + "/statusline.json"));

  // An array, a truncated object and null are all refused with the file unchanged.
  for (const char* text : {"[1]", "{\"a\": ", "null"}) {
    writeText(settingsPath(), text);
    EXPECT_EQ(install(), 1) << text;
    EXPECT_EQ(readText(settingsPath()), text);
  }
}

TEST_F(StatusLine, InstallAndUninstallChangeOnlyTheStatusLineMembersBytes) {
  // Numbers, escapes and spacing that any JSON writer would spell otherwise.
  const std::string head = "{ \"n\" : 1.50e0, \"s\": \"caf\\u00e9 \\/\",\n\t\"statusLine\":";
  const std::string previous = "{\"type\":\"command\",  \"command\": \"~/bin/line.sh\"}";
  // An integer too large for 64 bits, which a round trip through a JSON value would not keep as
  // written.
  const std::string tail = " ,\"big\": 12345678901234567890123 }";
  writeText(settingsPath(), head + previous + tail);
  ASSERT_EQ(install(), 0);
  const std::string installed = readText(settingsPath());
  ASSERT_EQ(installed.substr(0, head.size()), head);
  ASSERT_EQ(installed.substr(installed.size() - tail.size()), tail);
  EXPECT_EQ(nlohmann::json::parse(installed.substr(
                head.size(), installed.size() - head.size() - tail.size()))["command"],
            "/opt/zarnivel/bin/zarnivel --statusline");

  // Edited elsewhere since: uninstall puts back the member's very bytes.
  const std::string edited = "{\"added\": 1.0," + installed.substr(1);
  writeText(settingsPath(), edited);
  ASSERT_EQ(uninstall(), 0);
  EXPECT_EQ(readText(settingsPath()), "{\"added\": 1.0," + (head + previous + tail).substr(1));

  // Added to a file without one, and taken out again, in the file's own layout.
  const std::string plain = "{\n  \"a\": 1.0\n}\n";
  writeText(settingsPath(), plain);
  ASSERT_EQ(install(), 0);
  const std::string added = readText(settingsPath());
  // A comma goes straight after the last value, "1.0".
  EXPECT_EQ(added.substr(0, 13), "{\n  \"a\": 1.0,") << added;
  // The new member takes the last member's two-space indent, and its contents are nested two
  // spaces deeper.
  EXPECT_NE(added.find("\n  \"statusLine\": {\n    \"type\""), std::string::npos) << added;
  // The trailing space forces the splice path. Removal erases from the end of "a"'s value through
  // the end of statusLine, leaving plain plus the space.
  writeText(settingsPath(), added + " ");
  ASSERT_EQ(uninstall(), 0);
  EXPECT_EQ(readText(settingsPath()), plain + " ");
}

TEST_F(StatusLine, UninstallWithoutItsStateKeepsThePreviousLineAndTheBackup) {
  const std::string original = R"({"statusLine": {"type": "command", "command": "~/bin/line.sh"}})";
  writeText(settingsPath(), original);
  ASSERT_EQ(install(), 0);
  // Without the state file, uninstall takes the statusLine value from the backup.
  std::filesystem::remove(paths.stateFolder + "/statusline.json");
  ASSERT_EQ(uninstall(), 0);
  EXPECT_EQ(readText(settingsPath()), original) << "the line comes back from the backup";
  // Uninstall never writes the backup.
  EXPECT_EQ(readText(settingsPath() + ".zarnivel-backup"), original);

  // Replaced by hand after installing, then installed again: the newer line is
  // the one kept, and the backup still holds the file before the first install.
  ASSERT_EQ(install(), 0);
  const std::string mine = R"({"statusLine": {"type": "command", "command": "mine"}})";
  writeText(settingsPath(), mine);
  // The earlier install's state is still recorded, so this install keeps the backup and records
  // "mine" as the previous line.
  ASSERT_EQ(install(), 0);
  // The backup's fingerprint differs from the recorded original, so only the recorded statusLine
  // bytes of "mine" are put back.
  ASSERT_EQ(uninstall(), 0);
  EXPECT_EQ(readText(settingsPath()), mine);
  EXPECT_EQ(readText(settingsPath() + ".zarnivel-backup"), original);
}

TEST_F(StatusLine, RefusesAReadOnlyFileAndKeepsADanglingLink) {
  writeText(settingsPath(), R"({"a": 1})");
  // Mode 0444 has no write bit, so the settings file counts as read-only.
  ASSERT_EQ(::chmod(settingsPath().c_str(), 0444), 0);
  std::string said;
  EXPECT_EQ(install(&said), 1);
  EXPECT_NE(said.find("read-only"), std::string::npos) << said;
  EXPECT_EQ(readText(settingsPath()), R"({"a": 1})");
  // The refusal comes before the state is written, so no state file exists.
  EXPECT_FALSE(std::filesystem::exists(paths.stateFolder + "/statusline.json"));

  // A link into the user's dotfiles whose file is not there yet.
  std::filesystem::remove(settingsPath());
  std::filesystem::create_directories(home.path() + "/dotfiles");
  // The relative target is resolved against `.claude`, giving `home/dotfiles/claude.json`, which
  // does not exist yet.
  std::filesystem::create_symlink("../dotfiles/claude.json", settingsPath());
  ASSERT_EQ(install(&said), 0) << said;
  EXPECT_TRUE(std::filesystem::is_symlink(settingsPath()));
  EXPECT_EQ(nlohmann::json::parse(
                readText(home.path() + "/dotfiles/claude.json"))["statusLine"]["command"],
            "/opt/zarnivel/bin/zarnivel --statusline");
  ASSERT_EQ(uninstall(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(settingsPath()));
  // The target did not exist before install, so uninstall deletes it and leaves the link in place.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/dotfiles/claude.json"));
}

TEST_F(StatusLine, InstallingAgainAfterAMovePointsTheLineAtTheNewPlace) {
  const std::string original = R"({"a": 1})";
  writeText(settingsPath(), original);
  StatusLineSetup old = setup();
  // A different Zarnivel command, which the next install recognises as its own feed.
  old.command = "/home/ada/src/zarnivel/build/zarnivel --statusline";
  std::ostringstream out, err;
  ASSERT_EQ(installStatusLine(old, out, err), 0);
  std::string said;
  // Install repoints the line and updates the installed fingerprint, so the first install's backup
  // and original stay valid.
  ASSERT_EQ(install(&said), 0);
  EXPECT_NE(said.find("now runs /opt/zarnivel/bin/zarnivel --statusline"), std::string::npos)
      << said;
  EXPECT_EQ(nlohmann::json::parse(readText(settingsPath()))["statusLine"]["command"],
            "/opt/zarnivel/bin/zarnivel --statusline");
  ASSERT_EQ(uninstall(), 0);
  // The file matches the updated fingerprint, so the first install's backup is restored byte for
  // byte.
  EXPECT_EQ(readText(settingsPath()), original);
}

TEST(StatusLineCommand, IsWhatTheUserWouldType) {
  TempDir dir;
  const std::string bin = dir.path() + "/bin", other = dir.path() + "/elsewhere/bin";
  const std::string helpers = dir.path() + "/libexec/zarnivel";
  for (const std::string& folder : {bin, other, helpers})
    std::filesystem::create_directories(folder);
  for (const std::string& file :
       {bin + "/zarnivel", other + "/zarnivel", helpers + "/zarnivel-statusline"}) {
    writeText(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), 0755);
  }
  // A directory link to bin, to check that a PATH entry reached through a link counts as the same
  // folder.
  std::filesystem::create_directory_symlink(bin, dir.path() + "/linked");
  struct Case {
    std::string program, path, expected;
  } cases[] = {
      {bin + "/zarnivel", "/nowhere:" + bin, "zarnivel --statusline"},
      {bin + "/zarnivel", dir.path() + "/linked", "zarnivel --statusline"},
      {bin + "/zarnivel", other + ":" + bin, bin + "/zarnivel --statusline"},
      {bin + "/zarnivel", "", bin + "/zarnivel --statusline"},
      {helpers + "/zarnivel-statusline", bin, "zarnivel --statusline"},
      {helpers + "/zarnivel-statusline", other, helpers + "/zarnivel-statusline --statusline"},
      {"/opt/my apps/zarnivel", "", "'/opt/my apps/zarnivel' --statusline"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(statusLineCommandFor(c.program, c.path), c.expected) << c.program << " " << c.path;
}

TEST(StatusLineCommand, RecognisesItself) {
  EXPECT_TRUE(isZarnivelStatusLine(statusLineCommand()) ||
              statusLineCommand().find("zarnivel") == std::string::npos);
  EXPECT_TRUE(isZarnivelStatusLine("/usr/bin/zarnivel --statusline"));
  // Accepted despite the quotes, the space inside the path and the trailing whitespace.
  EXPECT_TRUE(isZarnivelStatusLine("'/home/a b/zarnivel' --statusline \n"));
  EXPECT_FALSE(isZarnivelStatusLine("~/bin/line.sh"));
  // A different option after the program name is not the feed.
  EXPECT_FALSE(isZarnivelStatusLine("zarnivel --report"));
}

}  // namespace
}  // namespace zarnivel
