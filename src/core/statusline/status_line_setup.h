#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "core/platform/paths.h"

// Turning the status line feed on and off in Claude Code's settings file
// (settings.json in the first $CLAUDE_CONFIG_DIR folder, else ~/.claude/).
//
// Installing records the file's current "statusLine" value (its bytes too) in
// <stateFolder>/statusline.json, keeps a copy of the file as
// settings.json.zarnivel-backup (mode 0600) at the first install (one that
// finds no earlier install recorded) and points "statusLine" at Zarnivel's
// feed. Installing again when the line runs another Zarnivel command (the
// program moved) points it at this one and keeps what was recorded. Removing
// puts back exactly what was there: the file as it was, byte for byte, when
// nothing else changed it since; otherwise the recorded "statusLine" value, or
// without a record the backup's, or none, in the file as it is now; it never
// writes the backup.
//
// Both change only the bytes of the "statusLine" member (replaced, added after
// the last member or removed with its comma); every other byte of the file is
// kept. A symbolic link stays a link and its file is written, even one that
// does not exist yet. Both refuse, writing nothing, when the file is read-only,
// changes while they work, or is not a JSON object. Never throws.
namespace zarnivel {

struct StatusLineSetup {
  Paths paths;
  // The command "statusLine" is pointed at (statusLineCommand()).
  std::string command;
  // Called after the file was read and before it is replaced; tests change
  // the file here.
  std::function<void()> beforeWrite;
};

// Claude Code's settings file for `paths`.
std::string claudeSettingsPath(const Paths& paths);

// The "command" of the statusLine object recorded by the last install; absent
// when none was recorded, the object had no command, or it runs Zarnivel's
// feed itself.
std::optional<std::string> previousStatusLineCommand(const Paths& paths);

// Exit statuses: 0 done (or nothing to do), 1 refused or failed; a line on
// `out` says what was done, a line on `err` why nothing was.
int installStatusLine(const StatusLineSetup& setup, std::ostream& out, std::ostream& err);
int uninstallStatusLine(const StatusLineSetup& setup, std::ostream& out, std::ostream& err);

}  // namespace zarnivel
