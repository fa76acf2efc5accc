#pragma once

#include <string>
#include <vector>

namespace zarnivel {

// Where the program finds the logs and keeps its own files.
struct Paths {
  std::string home;            // the user's home folder
  std::string settingsFolder;  // the folder that holds settings.json
  // The folder that holds the usage ledger; empty means the program keeps no
  // ledger at all.
  std::string dataFolder;
  // The folders the assistant's client was told to keep its data in
  // ($CLAUDE_CONFIG_DIR, one entry per comma-separated value), in order.
  std::vector<std::string> claudeConfigDirs;
  // The folder of small state files that are neither settings nor data (the
  // limit readings of Claude Code's status line); empty means none are kept.
  std::string stateFolder;
  // The folder for files that live as long as the login session (the status
  // file of status bars); empty means there is none.
  std::string runtimeFolder;
  // Where those files go instead when runtimeFolder is not this user's alone;
  // empty means nowhere.
  std::string runtimeFallbackFolder;

  // The runtime folder to use: runtimeFolder when it is a real folder owned by
  // this user and writable by neither group nor others, or when it is missing
  // and its parent exists (the first writer makes it, mode 0700); else
  // runtimeFallbackFolder. Looks at the file system, makes nothing. Whoever
  // opens the folder checks it again (openPrivateFolder).
  std::string privateRuntimeFolder() const;

  // The default log root: <home>/.claude/projects.
  std::string logRoot() const;

  // Every folder that may hold session logs, in this order: "projects" in each
  // of claudeConfigDirs, <home>/.claude/projects, <home>/.config/claude/projects.
  // A folder named twice is listed once. Whether they exist is not checked.
  std::vector<std::string> logRoots() const;

  // <dataFolder>/ledger.sqlite3, or empty when dataFolder is empty.
  std::string ledgerPath() const;

  // False when making `folder` would make the home folder itself: `folder`
  // lies inside `home` and `home` is not there. Nothing is kept in such a
  // folder, since nothing can have been kept there before.
  bool mayCreate(const std::string& folder) const;

  // $HOME, else the password database; settings in $XDG_CONFIG_HOME/Zarnivel,
  // else ~/.config/Zarnivel; the ledger in $XDG_DATA_HOME/Zarnivel, else
  // ~/.local/share/Zarnivel; state in $XDG_STATE_HOME/Zarnivel, else
  // ~/.local/state/Zarnivel. An XDG variable that is empty or not an absolute
  // path counts as unset. $CLAUDE_CONFIG_DIR is split at commas; empty and
  // relative entries are left out. The runtime folder is
  // $XDG_RUNTIME_DIR/zarnivel, none when that variable is unset, empty or
  // relative; its fallback <stateFolder>/runtime, given whenever the runtime
  // folder is.
  static Paths fromEnvironment();
};

}  // namespace zarnivel
