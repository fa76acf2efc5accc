/*
 * Tests Paths::fromEnvironment and its path helpers by setting HOME, the XDG variables and
 * CLAUDE_CONFIG_DIR through ScopedEnv and comparing the resulting strings. The ScopedEnv objects
 * are declared inside each loop body, so every case restores the environment at the end of its
 * iteration, and the next case starts from the process's own values. Nothing is created on disk;
 * only the password-database test depends on the account running it.
 */
#include "core/platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zarnivel {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for the life of the
// object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied into an owned string, since setenv or unsetenv may invalidate the
    // pointer getenv returned. An empty optional means the variable was unset, not empty.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted so that no second object restores the same variable again.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Not owned: callers pass string literals, which outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, FromEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> config;
    std::string expectedHome;
    std::string expectedSettings;
    std::string expectedLogRoot;
  } cases[] = {
      {"ConfigHomeSet", "/home/ada", "/cfg", "/home/ada", "/cfg/Zarnivel",
       "/home/ada/.claude/projects"},
      {"ConfigHomeWithSlash", "/home/ada", "/cfg/", "/home/ada", "/cfg/Zarnivel",
       "/home/ada/.claude/projects"},
      {"ConfigHomeUnset", "/home/ada", std::nullopt, "/home/ada", "/home/ada/.config/Zarnivel",
       "/home/ada/.claude/projects"},
      {"ConfigHomeEmptyCountsAsUnset", "/home/ada/", "", "/home/ada/", "/home/ada/.config/Zarnivel",
       "/home/ada/.claude/projects"},
      {"RelativeConfigHomeIsIgnored", "/home/ada", "cfg", "/home/ada", "/home/ada/.config/Zarnivel",
       "/home/ada/.claude/projects"},
      {"DotRelativeConfigHomeIsIgnored", "/home/ada", "./cfg/", "/home/ada",
       "/home/ada/.config/Zarnivel", "/home/ada/.claude/projects"},
      {"HomeIsRoot", "/", std::nullopt, "/", "/.config/Zarnivel", "/.claude/projects"},
  };
  for (const Case& c : cases) {
    // Declared before config, so config is restored first when both go out of scope.
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    // HomeIsRoot shows join keeping a single slash, giving "/.config/Zarnivel". A home with a
    // trailing slash is kept as given in home but trimmed in the paths derived from it.
    Paths paths = Paths::fromEnvironment();
    EXPECT_EQ(paths.home, c.expectedHome) << c.name;
    EXPECT_EQ(paths.settingsFolder, c.expectedSettings) << c.name;
    EXPECT_EQ(paths.logRoot(), c.expectedLogRoot) << c.name;
  }
}

TEST(Paths, DataFolderAndLedger) {
  struct Case {
    const char* name;
    std::optional<std::string> data;
    std::string expectedLedger;
  } cases[] = {
      {"DataHomeSet", "/data", "/data/Zarnivel/ledger.sqlite3"},
      {"DataHomeWithSlash", "/data/", "/data/Zarnivel/ledger.sqlite3"},
      {"DataHomeUnset", std::nullopt, "/home/ada/.local/share/Zarnivel/ledger.sqlite3"},
      {"DataHomeEmpty", "", "/home/ada/.local/share/Zarnivel/ledger.sqlite3"},
      {"DataHomeRelativeIsIgnored", "data", "/home/ada/.local/share/Zarnivel/ledger.sqlite3"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", "/home/ada");
    ScopedEnv data("XDG_DATA_HOME", c.data);
    EXPECT_EQ(Paths::fromEnvironment().ledgerPath(), c.expectedLedger) << c.name;
  }
  // Outside the loop: a relative XDG_CONFIG_HOME falls back to the home-based settings folder.
  ScopedEnv home("HOME", "/home/ada");
  ScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(Paths::fromEnvironment().settingsFolder, "/home/ada/.config/Zarnivel");
  // A default-constructed Paths has an empty dataFolder.
  EXPECT_EQ(Paths{}.ledgerPath(), "") << "no data folder, no ledger";
}

TEST(Paths, StateFolder) {
  ScopedEnv home("HOME", "/home/ada");
  for (auto [value, expected] :
       {std::pair<std::optional<std::string>, std::string>{"/state", "/state/Zarnivel"},
        {std::nullopt, "/home/ada/.local/state/Zarnivel"},
        {"relative", "/home/ada/.local/state/Zarnivel"}}) {
    // An unset and a relative variable both give the home-based state folder; value_or only labels
    // the failure message.
    ScopedEnv state("XDG_STATE_HOME", value);
    EXPECT_EQ(Paths::fromEnvironment().stateFolder, expected) << value.value_or("unset");
  }
}

TEST(Paths, LogRootsFromClaudeConfigDirAndTheDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::vector<std::string> expected;
  } cases[] = {
      {"Unset", std::nullopt, {"/h/.claude/projects", "/h/.config/claude/projects"}},
      {"One", "/c1", {"/c1/projects", "/h/.claude/projects", "/h/.config/claude/projects"}},
      {"List",
       "/c1/,,relative,/c2",
       {"/c1/projects", "/c2/projects", "/h/.claude/projects", "/h/.config/claude/projects"}},
      {"TheDefaultAgain", "/h/.claude", {"/h/.claude/projects", "/h/.config/claude/projects"}},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", "/h");
    ScopedEnv dirs("CLAUDE_CONFIG_DIR", c.value);
    // "TheDefaultAgain" turns /h/.claude into the same path as logRoot(), which add lists once.
    // "List" shows the trailing slash trimmed and the empty and relative entries dropped.
    EXPECT_EQ(Paths::fromEnvironment().logRoots(), c.expected) << c.name;
  }
}

TEST(Paths, WithoutHomeUsesThePasswordDatabase) {
  // ASSERT ends the test when the account has no password entry, since expected would then have
  // nothing to compare against.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  std::string expected = user->pw_dir;
  // Covers both unset and empty HOME, the two cases fromEnvironment sends to the password
  // database.
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home("HOME", value);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    Paths paths = Paths::fromEnvironment();
    EXPECT_EQ(paths.home, expected);
    // rfind with position 0 is a prefix test: a result of 0 means settingsFolder starts with the
    // home folder.
    EXPECT_EQ(paths.settingsFolder.rfind(expected, 0), 0u) << paths.settingsFolder;
  }
}

}  // namespace
}  // namespace zarnivel
