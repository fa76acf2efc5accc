#pragma once

#include <string>
#include <string_view>

#include "core/platform/paths.h"

namespace zarnivel::share {

// `zarnivel --share-folder=PATH|off`: choosing the share folder without the
// Settings window, for a computer without a desktop.

// What one run did: the exit status and the lines for standard output and
// standard error (each empty or ending in a line break).
struct ShareFolderOutcome {
  int status = 0;
  std::string out;
  std::string err;
};

// The folder `value` names, as kept in the settings: "off" gives "" (no
// sharing); a leading "~" or "~/" stands for `home` (the shell leaves it in
// "--share-folder=~/Sync"); a relative path is taken from `workingFolder`;
// trailing slashes are dropped.
std::string shareFolderFromArgument(std::string_view value, const std::string& home,
                                    const std::string& workingFolder);

// Loads the settings file in paths.settingsFolder, sets or clears its share
// folder and saves the whole file, every other setting as it was (an
// unusable file is kept aside as the settings file does on any save). An
// empty value is an error (status 2); a file that cannot be written, status
// 1. A folder that does not exist (yet) is kept all the same, with a warning:
// a drive that is not mounted is shared once it is.
ShareFolderOutcome setShareFolder(std::string_view value, const Paths& paths,
                                  const std::string& workingFolder);

// The command as the program runs it: the real environment and working
// folder, the outcome printed. Returns the exit status.
int runShareFolder(std::string_view value);

}  // namespace zarnivel::share
