/*
 * Tests the autostart functions with a Paths whose settingsFolder lies inside a TempDir, so every
 * entry lands under <temp>/…/autostart. They check the derived names, the exact entry text, and
 * that enabling or disabling leaves one entry or none across both names. They also cover a folder
 * that cannot be made and the quoting of the Exec line.
 */
#include "core/platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_environment.h"

namespace zarnivel {
namespace {

using testing::TempDir;

// Binary read so the entry text is compared byte for byte.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Autostart, EntryIsWrittenBesideTheSettingsAndRemoved) {
  TempDir home;
  Paths paths;
  paths.home = home.path();
  // The trailing slash is stripped by the folder lookup, so ".../xdg-config/Zarnivel/" gives
  // ".../xdg-config" + "/autostart/…".
  paths.settingsFolder = home.path() + "/xdg-config/Zarnivel/";
  const std::string entry =
      home.path() + "/xdg-config/autostart/io.github.zarnivel.Zarnivel.desktop";
  EXPECT_EQ(autostartPath(paths), entry);
  EXPECT_FALSE(autostartEnabled(paths));

  // The autostart folder does not exist yet.
  ASSERT_TRUE(setAutostart(paths, true, "/opt/zarnivel/bin/zarnivel"));
  EXPECT_TRUE(autostartEnabled(paths));
  EXPECT_EQ(contents(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zarnivel\n"
            "Comment=Shows what your Claude Code usage is worth, in the tray\n"
            "Exec=/opt/zarnivel/bin/zarnivel\n"
            "Icon=zarnivel\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  const auto folder = std::filesystem::path(entry).parent_path();
  // Exactly one file shows that the atomic write's temporary file was renamed away.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left beside the entry";

  ASSERT_TRUE(setAutostart(paths, false, {}));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(autostartEnabled(paths));
  // Unlinking a missing name counts as done (ENOENT is ignored), so a second disable still
  // succeeds.
  EXPECT_TRUE(setAutostart(paths, false, {})) << "removing what is gone succeeds";
}

// An entry under the old name, or a copy of the installed desktop file,
// counts as the entry: never two entries, none left after turning it off.
TEST(Autostart, EitherNameIsTheEntryAndOnlyOneIsLeft) {
  TempDir home;
  Paths paths;
  // No trailing slash this time; the autostart folder comes out the same.
  paths.settingsFolder = home.path() + "/config/Zarnivel";
  const std::string folder = home.path() + "/config/autostart/";
  const std::string current = folder + "io.github.zarnivel.Zarnivel.desktop";
  const std::string old = folder + "zarnivel.desktop";
  EXPECT_EQ(autostartPaths(paths), (std::vector<std::string>{current, old}));
  std::filesystem::create_directories(folder);
  // Only the two entry names may be touched; this file must survive every pass.
  std::ofstream(folder + "other.desktop") << "[Desktop Entry]\n";  // someone else's

  // The first pass starts from the old name and the second from the current one; each time,
  // enabling must leave only the current name with freshly written text.
  for (const std::string& existing : {old, current}) {
    SCOPED_TRACE(existing);
    std::ofstream(existing) << "[Desktop Entry]\nExec=zarnivel\n";
    EXPECT_TRUE(autostartEnabled(paths));
    ASSERT_TRUE(setAutostart(paths, true, "zarnivel"));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(contents(current), autostartEntry("zarnivel"));

    // With both names present at once, disabling must remove both.
    std::ofstream(old) << "[Desktop Entry]\nExec=zarnivel\n";  // both at once
    ASSERT_TRUE(setAutostart(paths, false, {}));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(current));
    EXPECT_FALSE(autostartEnabled(paths));
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "other.desktop"));
}

TEST(Autostart, AFolderThatCannotBeMadeFailsAndWritesNothing) {
  TempDir home;
  Paths paths;
  paths.settingsFolder = home.path() + "/config/Zarnivel";
  std::filesystem::create_directories(home.path() + "/config");
  // A regular file where the folder should be makes createFolders fail, so setAutostart returns
  // false before writing anything.
  std::ofstream(home.path() + "/config/autostart") << "a file where the folder goes";
  EXPECT_FALSE(setAutostart(paths, true, "/usr/bin/zarnivel"));
  EXPECT_FALSE(autostartEnabled(paths));
}

TEST(Autostart, ExecLineStartsTheSameProgramWhateverItsPath) {
  struct Case {
    const char* name;
    const char* executable;
    const char* exec;  // as written in the file
  };
  const Case cases[] = {
      {"plain", "/usr/bin/zarnivel", "/usr/bin/zarnivel"},
      {"space is quoted", "/home/me/My Apps/zarnivel", "\"/home/me/My Apps/zarnivel\""},
      {"field code sign doubled", "/opt/50%/zarnivel", "/opt/50%%/zarnivel"},
      {"quote, dollar and backtick escaped in quotes", "/a/\"$`/z", "\"/a/\\\\\"\\\\$\\\\`/z\""},
      {"backslash escaped twice", "/a\\b/z", "\"/a\\\\\\\\b/z\""},
      {"line break as a string escape", "/a\nb/z", "\"/a\\nb/z\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entry = autostartEntry(c.executable);
    const size_t at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos);
    // Takes the text after "\nExec=" (6 characters) up to the next newline.
    EXPECT_EQ(entry.substr(at + 6, entry.find('\n', at + 1) - at - 6), c.exec);
  }
}

}  // namespace
}  // namespace zarnivel
