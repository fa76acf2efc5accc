#pragma once

#include <string>
#include <string_view>

#include "core/platform/instant.h"
#include "core/platform/paths.h"

// `zarnivel --statusline`: Claude Code's status line command. Claude Code
// pipes a JSON object to it at every render; the run records the limit
// readings in it (see limits_file) and then shows what the user's own status
// line command would have shown. It starts no Qt and needs no display.
//
// It must never break Claude Code's status line: whatever fails on the way
// (a bad input, a file that cannot be written) the input still reaches the
// previous command, whose output and exit status are passed on unchanged; a
// failure of Zarnivel's own never gives a status other than 0.
namespace zarnivel {

// The largest input that is read for readings: 1 MiB. A longer one is still
// passed on whole to the previous command, but records nothing.
inline constexpr size_t kStatusLineInputLimit = 1024 * 1024;

// The environment variable a run sets for the previous command it starts. A
// run that finds it set runs inside such a command (a previous status line
// that itself calls the feed): it starts no command and shows its own line,
// so the feed never recurses.
inline constexpr const char* kStatusLineMarker = "ZARNIVEL_STATUSLINE";

// Where a run reads and writes.
struct StatusLineIo {
  int in = 0;   // the feed from Claude Code
  int out = 1;  // what the status line shows
  int err = 2;
};

// One run of the feed: reads `io.in` to its end, records its readings in
// limits_file::path(paths) at `now`, and runs the previous command recorded by
// installStatusLine (through /bin/sh -c, with this process's environment, the
// same input bytes, kStatusLineMarker set, and `io.out` / `io.err` as its own
// output), returning its exit status (128 + the signal when a signal ended
// it). Without a previous command, or with kStatusLineMarker set in this
// process's environment, writes one line and returns 0: the readings, such as
// "5h 42% · week 15%" (the parts known from this input, else from the stored
// readings); without any, Zarnivel's own figures from a fresh status file,
// such as "Today $3.46 · window $1.20 (40%)" (the percentage only with a
// window budget). When the status file is not fresh, a scan that writes it
// (`zarnivel-core --bar=json`, detached) is started, at most once a minute,
// and a file up to ten minutes old answers meanwhile; without one the line
// reads "Zarnivel: no limits yet".
int runStatusLineFeed(const Paths& paths, Instant now, StatusLineIo io = {});

// The command line that runs the feed as the user would type it:
// userCommand(program, searchPath) (core/platform/executables.h),
// single-quoted when it holds anything but plain characters, and
// " --statusline".
std::string statusLineCommandFor(const std::string& program, std::string_view searchPath);

// statusLineCommandFor(userFacingExecutable(), $PATH).
std::string statusLineCommand();

// Whether a status line command runs Zarnivel's feed.
bool isZarnivelStatusLine(const std::string& command);

// `zarnivel --statusline [install|uninstall]`, with the word the command line
// gave after --statusline ("" for none: the feed). Another word prints the
// usage and returns 2. Returns the process's exit status. Meant to be called
// from main() before anything else is set up.
int runStatusLine(std::string_view word);

}  // namespace zarnivel
