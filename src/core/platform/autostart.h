#pragma once

#include <string>

#include "core/platform/paths.h"

namespace zarnivel {

// Starting the program at login, the XDG way: a desktop entry in the user's
// autostart folder. The file is the whole state; nothing else remembers it.

// <config home>/autostart/zarnivel.desktop, where <config home> is the folder
// that holds the settings folder ($XDG_CONFIG_HOME, else ~/.config).
std::string autostartPath(const Paths& paths);

// The text of the entry that starts `executable` (an absolute path), quoted
// and escaped as desktop entries ask, so any path starts the same program.
std::string autostartEntry(const std::string& executable);

// True when the entry exists (whoever wrote it).
bool autostartEnabled(const Paths& paths);

// Writes the entry atomically, creating its folder, or removes it. True when
// the file is then present or absent as asked; on failure, errno holds the
// reason and an entry that was there is left whole.
bool setAutostart(const Paths& paths, bool enabled, const std::string& executable);

}  // namespace zarnivel
