/*
 * Turns the --share-folder argument into an absolute folder and stores it in the settings file.
 * Every other setting is kept, and "off" clears the folder. The result is an exit status with
 * messages for stdout and stderr. runShareFolder supplies the real working folder and environment
 * and prints the outcome.
 */
#include "core/share/share_folder_option.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/store/settings.h"

namespace zarnivel::share {

std::string shareFolderFromArgument(std::string_view value, const std::string& home,
                                    const std::string& workingFolder) {
  // Only the exact word "off" stops sharing; "./off" is a folder.
  if (value == "off") return {};
  std::string folder;
  // Only "~" alone or "~/…" is expanded. "~bob/Sync" falls through to the relative case.
  if (value == "~" || value.starts_with("~/"))
    folder = home + std::string(value.substr(1));
  else if (value.starts_with('/'))
    folder = std::string(value);
  else
    folder = workingFolder + "/" + std::string(value);
  // Trailing slashes are dropped, but a lone "/" stays, because the loop stops at size 1.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

ShareFolderOutcome setShareFolder(std::string_view value, const Paths& paths,
                                  const std::string& workingFolder) {
  // Rejected before the settings file is read or written.
  if (value.empty())
    return {2, {}, "zarnivel: --share-folder needs a folder, or 'off' to stop sharing\n"};
  const std::string folder = shareFolderFromArgument(value, paths.home, workingFolder);
  SettingsFile file(paths.settingsFolder);
  Settings settings = file.load();
  if (folder.empty())
    settings.shareFolder.reset();
  else
    settings.shareFolder = folder;
  // The message uses the errno left by the failed save.
  if (!file.save(settings))
    return {1, {}, "zarnivel: cannot write " + file.path() + ": " + std::strerror(errno) + "\n"};

  ShareFolderOutcome outcome;
  if (folder.empty()) {
    outcome.out = "Zarnivel no longer shares usage with other computers (" + file.path() + ")\n";
    return outcome;
  }
  outcome.out = "Zarnivel shares usage through " + folder + " (" + file.path() + ")\n";
  struct stat info {};
  // A missing folder is only a warning: the setting is already saved and the status stays 0.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    outcome.err = "zarnivel: " + folder + " is not a folder yet; nothing is shared until it is\n";
  return outcome;
}

int runShareFolder(std::string_view value) {
  char working[PATH_MAX];
  // If the working folder cannot be read, relative arguments are taken from "/".
  const std::string workingFolder = ::getcwd(working, sizeof working) ? working : "/";
  const ShareFolderOutcome outcome = setShareFolder(value, Paths::fromEnvironment(), workingFolder);
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  return outcome.status;
}

}  // namespace zarnivel::share
