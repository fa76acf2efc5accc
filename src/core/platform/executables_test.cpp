#include "core/platform/executables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TempDir;

void makeProgram(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The command written into the user's configuration: the bare name only when
// the shell would find this very program under it.
TEST(UserCommand, TheNameWhenPathFindsThisProgramElseTheAbsolutePath) {
  TempDir root;
  const std::string r = root.path();
  const std::string installed = r + "/usr/bin/zarnivel";
  makeProgram(installed);
  makeProgram(r + "/opt/other/zarnivel");                // another program of that name
  std::filesystem::create_directories(r + "/home/bin");  // a link to the installed one
  std::filesystem::create_symlink(installed, r + "/home/bin/zarnivel");
  std::filesystem::create_directories(r + "/empty");
  std::filesystem::create_directories(r + "/dir/zarnivel");  // a folder, not a program
  std::filesystem::create_directories(r + "/plain");
  std::ofstream(r + "/plain/zarnivel");  // not executable

  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"on PATH", r + "/empty:" + r + "/usr/bin", "zarnivel"},
      {"through a link on PATH", r + "/home/bin:/nowhere", "zarnivel"},
      {"another zarnivel comes first", r + "/opt/other:" + r + "/usr/bin", installed},
      {"folders and plain files are passed over", r + "/dir:" + r + "/plain:" + r + "/usr/bin",
       "zarnivel"},
      {"not on PATH", r + "/empty:/nowhere", installed},
      {"relative folders do not count", "usr/bin::.", installed},
      {"empty PATH", "", installed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(userCommand(installed, c.path), c.expected);
  }
  // A helper stands for the zarnivel beside it; alone, only its own path
  // starts it.
  makeProgram(r + "/usr/bin/zarnivel-tray");
  EXPECT_EQ(userCommand(r + "/usr/bin/zarnivel-tray", r + "/usr/bin"), "zarnivel");
  makeProgram(r + "/opt/lone/zarnivel-tray");
  EXPECT_EQ(userCommand(r + "/opt/lone/zarnivel-tray", r + "/usr/bin"),
            r + "/opt/lone/zarnivel-tray");
}

TEST(UserCommand, ABuildFolderIsTheOneWithACMakeCache) {
  TempDir root;
  makeProgram(root.path() + "/build/zarnivel");
  makeProgram(root.path() + "/bin/zarnivel");
  std::ofstream(root.path() + "/build/CMakeCache.txt") << "# cache\n";
  EXPECT_TRUE(inBuildFolder(root.path() + "/build/zarnivel"));
  EXPECT_FALSE(inBuildFolder(root.path() + "/bin/zarnivel"));
  EXPECT_FALSE(inBuildFolder("zarnivel"));
}

}  // namespace
}  // namespace zarnivel
