/*
 * Tests the start environment. One table-driven test saves the real variables, runs prepare and
 * finish for each case, and restores the variables; another gives the tuned checks fixed strings
 * without touching the environment.
 */
#include "ui/tray/start_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zarnivel::ui {
namespace {

// Returns nullopt when the variable is unset, and the string, possibly empty, when it is set.
std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// nullopt unsets the variable; any string, the empty one too, sets it.
void put(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// The user's own values survive the start; what the start sets for GTK is
// gone once QApplication exists.
TEST(StartEnvironmentTest, KeepsTheUsersValuesAndTakesBackItsOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> xcb, gdk;  // before
    std::string xcbDuring;
    std::optional<std::string> gdkDuring, gdkAfter;
  };
  // The empty case shows that a variable set to "" counts as the user's value: it is neither
  // replaced nor removed.
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, "none", "disable", std::nullopt},
      {"user's choices", "xcb_glx", "always", "xcb_glx", "always", "always"},
      {"set but empty", "", "", "", "", ""},
  };
  // The real values are restored after the loop so the process environment is left as it was
  // found; a failed EXPECT does not return early, so the restore still runs.
  const auto xcbBefore = get("QT_XCB_GL_INTEGRATION");
  const auto gdkBefore = get("GDK_GL");
  for (const Case& c : cases) {
    put("QT_XCB_GL_INTEGRATION", c.xcb);
    put("GDK_GL", c.gdk);
    const StartEnvironment prepared = prepareStartEnvironment();
    EXPECT_EQ(get("QT_XCB_GL_INTEGRATION"), c.xcbDuring) << c.name;
    EXPECT_EQ(get("GDK_GL"), c.gdkDuring) << c.name;
    finishStartEnvironment(prepared);
    EXPECT_EQ(get("QT_XCB_GL_INTEGRATION"), c.xcbDuring) << c.name << ": Qt reads it later";
    EXPECT_EQ(get("GDK_GL"), c.gdkAfter) << c.name;
  }
  put("QT_XCB_GL_INTEGRATION", xcbBefore);
  put("GDK_GL", gdkBefore);
}

TEST(StartEnvironmentTest, HeapThresholdsTunedByTheUser) {
  struct Case {
    std::optional<std::string> trim, mmap, tunables;
    bool tuned;
  };
  // Covers a name without "=", an empty string, and a tunable list whose only malloc entries are
  // other settings, all of them not tuned.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"131072", std::nullopt, std::nullopt, true},
      {std::nullopt, "65536", std::nullopt, true},
      {std::nullopt, std::nullopt, "glibc.malloc.trim_threshold=1", true},
      {std::nullopt, std::nullopt, "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=9", true},
      {std::nullopt, std::nullopt, "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0", false},
      {std::nullopt, std::nullopt, "glibc.malloc.trim_threshold", false},
      {std::nullopt, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heapThresholdsTuned(c.trim, c.mmap, c.tunables), c.tuned)
        << c.trim.value_or("-") << " " << c.mmap.value_or("-") << " " << c.tunables.value_or("-");
  }
  EXPECT_TRUE(arenaCountTuned("4", std::nullopt));
  EXPECT_TRUE(arenaCountTuned(std::nullopt, "glibc.malloc.mmap_threshold=9:glibc.malloc.arena_max=8"));
  // arena_test shares the prefix "glibc.malloc.arena" but is not arena_max, so it does not count.
  EXPECT_FALSE(arenaCountTuned(std::nullopt, "glibc.malloc.arena_test=8:glibc.malloc.trim_threshold=1"));
  EXPECT_FALSE(arenaCountTuned(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace zarnivel::ui
