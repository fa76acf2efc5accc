/*
 * Tests the empty-state line twice over: a table of root lists and homes run through the plain
 * overload, then real stores over a test home that pass from no log folders, to folders with no
 * billed message, to one billed record.
 */
#include "core/report/empty_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

namespace zarnivel {
namespace {

using testing::SessionLog;
using testing::TestEnvironment;

TEST(EmptyState, NamesTheFoldersLookedInOrThoseFound) {
  const std::string home = "/home/me";
  const std::string claude = "/home/me/.claude/projects";
  const std::string config = "/home/me/.config/claude/projects";
  const std::string custom = "/srv/claude/projects";
  // Each case lists roots with their found flags in the order looked in, the home to shorten with,
  // and the expected line; its name labels failures through SCOPED_TRACE.
  struct Case {
    const char* name;
    std::vector<LogRoot> roots;
    std::string home;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"no folder",
       {{claude, false}, {config, false}},
       home,
       "No Claude Code logs found in ~/.claude/projects or ~/.config/claude/projects."},
      {"a configured folder comes first",
       {{custom, false}, {claude, false}, {config, false}},
       home,
       "No Claude Code logs found in /srv/claude/projects, ~/.claude/projects or "
       "~/.config/claude/projects."},
      {"one folder found",
       {{claude, true}, {config, false}},
       home,
       "No billed Claude Code messages found in ~/.claude/projects."},
      {"two found",
       {{custom, true}, {claude, false}, {config, true}},
       home,
       "No billed Claude Code messages found in /srv/claude/projects or "
       "~/.config/claude/projects."},
      {"home written with a slash",
       {{claude, false}},
       "/home/me/",
       "No Claude Code logs found in ~/.claude/projects."},
      {"a neighbour of home is not home",
       {{"/home/meg/.claude/projects", false}},
       home,
       "No Claude Code logs found in /home/meg/.claude/projects."},
      {"home at the root keeps paths whole",
       {{"/.claude/projects", false}},
       "/",
       "No Claude Code logs found in /.claude/projects."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(emptyStateLine(c.roots, c.home), c.line);
  }
}

TEST(EmptyState, LooksAtTheStoresRootsAndSaysNothingOnceThereAreRecords) {
  TestEnvironment env;
  // The configured folder yields the first root, "~/custom/projects", ahead of the two default
  // roots.
  env.paths.claudeConfigDirs = {env.home.path() + "/custom"};
  const std::string claude = env.home.path() + "/.claude/projects";
  {
    // Each store is built in its own block and scans once, so the next one sees the folders as
    // changed below.
    Store store(StoreMode::Passive, env.store());
    store.scanNow();
    EXPECT_EQ(emptyStateLine(store),
              "No Claude Code logs found in ~/custom/projects, ~/.claude/projects or "
              "~/.config/claude/projects.");
  }
  // A file where a folder should be is no folder; a link to a folder is one.
  std::filesystem::create_directories(env.home.path() + "/custom");
  // The path "projects" becomes a regular file, so the custom root is not found and drops out of
  // the second line.
  std::ofstream(env.home.path() + "/custom/projects") << "not a folder";
  std::filesystem::create_directories(env.home.path() + "/elsewhere");
  std::filesystem::create_directories(env.home.path() + "/.config/claude");
  // The config root is a link to an empty folder; it counts as found though it holds no log.
  std::filesystem::create_directory_symlink(env.home.path() + "/elsewhere",
                                            env.home.path() + "/.config/claude/projects");
  // A log with a prompt and no billed message.
  SessionLog(claude, "p/s.jsonl").prompt("hello");
  {
    Store store(StoreMode::Passive, env.store());
    store.scanNow();
    EXPECT_EQ(emptyStateLine(store),
              "No billed Claude Code messages found in ~/.claude/projects or "
              "~/.config/claude/projects.");
  }
  // One billed message, logged a minute before the test clock's now, is added to the same session
  // file.
  SessionLog(claude, "p/s.jsonl").usage({.date = env.clock.now() - 60, .dollars = 1});
  Store store(StoreMode::Passive, env.store());
  store.scanNow();
  // One scanned record is enough for the store overload to say nothing.
  ASSERT_EQ(store.records().size(), 1u);
  EXPECT_EQ(emptyStateLine(store), "");
}

}  // namespace
}  // namespace zarnivel
