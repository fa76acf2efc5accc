#pragma once

#include <string>

namespace zarnivel {

// Where the program finds the logs and keeps its settings.
struct Paths {
  std::string home;            // the user's home folder
  std::string settingsFolder;  // the folder that holds settings.json

  // The log root: <home>/.claude/projects.
  std::string logRoot() const;

  // $HOME, else the password database; settings in $XDG_CONFIG_HOME/Zarnivel,
  // else ~/.config/Zarnivel (an empty or relative XDG_CONFIG_HOME counts as
  // unset).
  static Paths fromEnvironment();
};

}  // namespace zarnivel
