#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the program's executables lie. Users start `zarnivel`, installed in
// the binary folder; it answers the help, the version and a --bar from a
// fresh status file itself and hands every other command over to a helper in
// the helpers' folder (<libexec>/zarnivel): `zarnivel-core` (reports, bars
// that scan), `zarnivel-statusline` (the status line; zarnivel-core when it is
// missing) or `zarnivel-tray` (the tray), which lie there together. In a build
// folder all of them lie side by side.
namespace zarnivel {

// The environment variable through which `zarnivel` tells a helper it starts
// the path of the program the user started.
inline constexpr const char* kProgramVariable = "ZARNIVEL_PROGRAM";

// The absolute path of the running executable (/proc/self/exe); empty when
// the system does not tell it.
std::string runningExecutable();

// The helper `name` as found from the executable `from`: in from's own folder
// (a build folder), else in the helpers' folder reached from the binary
// folder. The resolved path of the first that is an executable file; absent
// when there is none or `from` is empty.
std::optional<std::string> helperExecutable(const std::string& name,
                                            const std::string& from = runningExecutable());

// The helpers' folder as reached from the binary folder ("../libexec/zarnivel"
// for the usual install layout).
std::string helpersFromBinaryFolder();

// The program the user started and would start again (at login, say): the
// value of kProgramVariable when the running helper was started through
// `zarnivel`, else the running executable.
std::string userFacingExecutable();

// The program as the user would type it into their configuration (an
// autostart entry, Claude Code's status line): "zarnivel" when that name,
// looked up in `searchPath` (a $PATH value; only absolute folders count) as a
// shell would, leads to `program`; else `program`'s absolute path, unquoted.
// A helper stands for the `zarnivel` beside it (a build folder); a `zarnivel`
// on the path whose helper `program` is counts as leading to it. "zarnivel"
// for an empty `program`.
std::string userCommand(const std::string& program, std::string_view searchPath);

// Whether `program` (a path) lies in a build folder (CMakeCache.txt beside
// it): a command written with it stops working when the folder goes. False
// for a bare name.
bool inBuildFolder(const std::string& program);

}  // namespace zarnivel
