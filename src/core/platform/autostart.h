#pragma once

#include <string>
#include <vector>

#include "core/platform/paths.h"

namespace zarnivel {

// Starting the program at login, the XDG way: a desktop entry in the user's
// autostart folder. The files are the whole state; nothing else remembers it.
// The entry is named like the installed desktop file; an entry under the
// name older versions wrote (or a user's copy of the installed file) counts
// the same, and is never left beside a second one.

// <config home>/autostart/io.github.zarnivel.Zarnivel.desktop, where <config
// home> is the folder that holds the settings folder ($XDG_CONFIG_HOME, else
// ~/.config): the entry this program writes.
std::string autostartPath(const Paths& paths);

// Every name the entry may have: autostartPath first, then
// <config home>/autostart/zarnivel.desktop.
std::vector<std::string> autostartPaths(const Paths& paths);

// The text of the entry that runs `command` (a name found on PATH or an
// absolute path), quoted and escaped as desktop entries ask, so any path
// starts the same program.
std::string autostartEntry(const std::string& command);

// True when an entry exists under any of its names (whoever wrote it).
bool autostartEnabled(const Paths& paths);

// Enabled: writes autostartPath atomically, creating its folder, then removes
// the entry under its other names. Disabled: removes it under every name.
// True when exactly one entry (enabled) or none (disabled) is then left; on
// failure, errno holds the reason and an entry that was there is left whole.
bool setAutostart(const Paths& paths, bool enabled, const std::string& command);

}  // namespace zarnivel
