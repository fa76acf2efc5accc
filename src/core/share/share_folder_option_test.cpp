/*
 * Tests the share-folder option in two parts: how an argument becomes an absolute folder, and how
 * setting it rewrites the settings file. Each file test uses a temporary home that holds a Sync
 * folder and a settings folder under config. Saved files are read back with decodeSettings and
 * compared as whole Settings values, so a dropped or changed field fails. The cases cover a
 * missing file, keeping every other setting, clearing with "off", moving an unusable file aside,
 * an empty value and a settings folder that cannot be written.
 */
#include "core/share/share_folder_option.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/store/settings.h"
#include "support/test_environment.h"

namespace zarnivel::share {
namespace {

using zarnivel::testing::TempDir;

// The whole file as raw bytes. A missing file gives an empty text.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ShareFolderOption, TheArgumentAsAnAbsoluteFolder) {
  struct Case {
    const char* value;
    const char* folder;
  };
  // The "~bob/Sync" case shows that "~user" is not expanded and is taken as a relative name.
  // "./off" is a relative folder, not the word that stops sharing, and "/" keeps its only slash.
  for (const Case& c :
       {Case{"off", ""}, Case{"/mnt/sync/", "/mnt/sync"}, Case{"/", "/"}, Case{"~", "/home/ann"},
        Case{"~/Sync", "/home/ann/Sync"}, Case{"~bob/Sync", "/work/~bob/Sync"},
        Case{"Sync//", "/work/Sync"}, Case{"./off", "/work/./off"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(shareFolderFromArgument(c.value, "/home/ann", "/work"), c.folder);
  }
}

class ShareFolderFile : public ::testing::Test {
 protected:
  ShareFolderFile() {
    paths.home = home.path();
    paths.settingsFolder = home.path() + "/config/Zarnivel";
    std::filesystem::create_directories(home.path() + "/Sync");
  }
  std::string settingsPath() const { return paths.settingsFolder + "/settings.json"; }
  // Absent when the saved file does not decode as settings.
  std::optional<Settings> stored() const { return decodeSettings(contents(settingsPath())); }

  TempDir home;
  Paths paths;
};

// Without any settings file (a computer that never ran the tray program), the
// file written is a whole one that is then read as such: a file holding only
// the share folder would be disregarded.
TEST_F(ShareFolderFile, WritesAWholeSettingsFileWhereThereIsNone) {
  // "~/Sync" expands to the temporary home's Sync folder, which exists, so there is no warning on
  // stderr.
  const ShareFolderOutcome outcome = setShareFolder("~/Sync", paths, "/");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "Zarnivel shares usage through " + home.path() + "/Sync (" + settingsPath() + ")\n");
  EXPECT_EQ(outcome.err, "");
  Settings expected;
  expected.shareFolder = home.path() + "/Sync";
  EXPECT_EQ(stored(), expected);
  // The settings file's own loader must read back the same values as the decoder.
  EXPECT_EQ(SettingsFile(paths.settingsFolder).load(), expected);
}

TEST_F(ShareFolderFile, KeepsEveryOtherSettingAndOffRemovesOnlyTheFolder) {
  Settings mine;
  mine.menuShows = "week";
  mine.markupPercent = 15;
  mine.windowBudget = 20;
  mine.weeklyResetWeekday = 2;
  mine.calibrateFromClaudeCode = false;
  mine.clientRules.push_back({Uuid::random(), "Acme", "acme"});
  mine.shareFolder = "/old/folder";
  ASSERT_TRUE(SettingsFile(paths.settingsFolder).save(mine));

  // The trailing slash is dropped before the folder is saved.
  EXPECT_EQ(setShareFolder(home.path() + "/Sync/", paths, "/").status, 0);
  Settings expected = mine;
  expected.shareFolder = home.path() + "/Sync";
  EXPECT_EQ(stored(), expected);

  const ShareFolderOutcome off = setShareFolder("off", paths, "/");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out,
            "Zarnivel no longer shares usage with other computers (" + settingsPath() + ")\n");
  expected.shareFolder.reset();
  EXPECT_EQ(stored(), expected);
  // Clearing the folder removes the shareFolder key from the file entirely, rather than saving an
  // empty value.
  EXPECT_EQ(contents(settingsPath()).find("shareFolder"), std::string::npos);
}

TEST_F(ShareFolderFile, AnUnusableFileIsKeptAsideAndAMissingFolderIsWarnedOf) {
  std::filesystem::create_directories(paths.settingsFolder);
  // A file that holds only a share folder is not a whole settings file.
  std::ofstream(settingsPath()) << "{\"shareFolder\": \"/mnt/nas\"}";  // not a whole file
  const ShareFolderOutcome outcome = setShareFolder("/mnt/not-mounted", paths, "/");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err,
            "zarnivel: /mnt/not-mounted is not a folder yet; nothing is shared until it is\n");
  EXPECT_EQ(stored()->shareFolder, "/mnt/not-mounted");
  // The unusable file is kept, unchanged, beside the new one with a .unreadable suffix.
  EXPECT_EQ(contents(settingsPath() + ".unreadable"), "{\"shareFolder\": \"/mnt/nas\"}");
}

TEST_F(ShareFolderFile, AnEmptyValueOrAnUnwritableFolderFails) {
  const ShareFolderOutcome empty = setShareFolder("", paths, "/");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "zarnivel: --share-folder needs a folder, or 'off' to stop sharing\n");
  // An empty value fails before any settings file is made.
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));

  // A file where the settings folder goes.
  std::filesystem::create_directories(home.path() + "/config");
  // A plain file where the settings folder belongs makes the save fail. The result is status 1,
  // the save's error text and no standard output.
  std::ofstream(paths.settingsFolder) << "not a folder";
  const ShareFolderOutcome blocked = setShareFolder("~/Sync", paths, "/");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_TRUE(blocked.err.starts_with("zarnivel: cannot write " + settingsPath() + ": "))
      << blocked.err;
  EXPECT_EQ(blocked.out, "");
}

}  // namespace
}  // namespace zarnivel::share
