#include "core/platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zarnivel {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for the life of the
// object and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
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
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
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
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    Paths paths = Paths::fromEnvironment();
    EXPECT_EQ(paths.home, c.expectedHome) << c.name;
    EXPECT_EQ(paths.settingsFolder, c.expectedSettings) << c.name;
    EXPECT_EQ(paths.logRoot(), c.expectedLogRoot) << c.name;
  }
}

TEST(Paths, WithoutHomeUsesThePasswordDatabase) {
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  std::string expected = user->pw_dir;
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home("HOME", value);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    Paths paths = Paths::fromEnvironment();
    EXPECT_EQ(paths.home, expected);
    EXPECT_EQ(paths.settingsFolder.rfind(expected, 0), 0u) << paths.settingsFolder;
  }
}

}  // namespace
}  // namespace zarnivel
