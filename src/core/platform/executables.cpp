/*
 * Finds the program's executables on disk and the command a user would type to start it again.
 * Candidates count only as regular files this process may execute, and are compared after realpath
 * resolution. helperExecutable looks beside the given executable, then in the helpers' folder
 * fixed at build time. userCommand first maps a helper to the zarnivel beside it, then walks the
 * search path as a shell would to decide whether the bare name reaches it.
 */
#include "core/platform/executables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#ifndef ZARNIVEL_HELPERS_FROM_BIN
// A path relative to the binary folder; a build can define its own.
#define ZARNIVEL_HELPERS_FROM_BIN "../libexec/zarnivel"
#endif

namespace zarnivel {

namespace {

// stat follows symbolic links, so a link to an executable regular file counts.
bool executableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Clamping the slash position to 1 makes the folder of "/zarnivel" "/" rather than empty; a bare
  // name gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
}

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // Falls back to the path unchanged when it cannot be resolved.
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// `zarnivel` itself for a helper beside it (a build folder).
std::string userProgram(const std::string& program) {
  const std::string folder = folderOf(program);
  // For "/build/zarnivel-tray" the tail is "/zarnivel-tray", so it goes on to look for
  // "/build/zarnivel".
  if (program.substr(folder.size()) == "/zarnivel") return program;
  if (executableFile(folder + "/zarnivel")) return resolved(folder + "/zarnivel");
  return program;
}

// Whether the first `zarnivel` on the search path is `program`, or the
// program whose helper `program` is.
bool foundOnPath(const std::string& program, std::string_view searchPath) {
  const std::string target = resolved(program);
  const std::string name = program.substr(folderOf(program).size() + 1);
  while (!searchPath.empty()) {
    const size_t colon = searchPath.find(':');
    const std::string_view folder = searchPath.substr(0, colon);
    searchPath =
        colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
    // A relative entry depends on the folder the command runs in.
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = std::string(folder) + "/zarnivel";
    if (!executableFile(candidate)) continue;
    // Only the first executable zarnivel on the path decides, as a shell stops at its first hit.
    // It matches when it is `program` itself, or when its helper of the same name resolves to
    // `program`; an absent helper never matches.
    return resolved(candidate) == target || helperExecutable(name, resolved(candidate)) == target;
  }
  return false;
}

}  // namespace

std::string runningExecutable() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminator, so its byte count sets the length; 0 or -1 gives an empty path.
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string helpersFromBinaryFolder() {
  return ZARNIVEL_HELPERS_FROM_BIN;
}

std::optional<std::string> helperExecutable(const std::string& name, const std::string& from) {
  const size_t slash = from.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string folder = from.substr(0, slash);
  for (const std::string& candidate :
       {folder + "/" + name, folder + "/" + helpersFromBinaryFolder() + "/" + name}) {
    if (!executableFile(candidate)) continue;
    char resolved[PATH_MAX];
    if (::realpath(candidate.c_str(), resolved)) return std::string(resolved);
  }
  return std::nullopt;
}

std::string userFacingExecutable() {
  const char* program = std::getenv(kProgramVariable);
  // Only an absolute value is taken; an unset or relative variable falls back to the running
  // executable.
  if (program && program[0] == '/') return program;
  return runningExecutable();
}

std::string userCommand(const std::string& program, std::string_view searchPath) {
  if (program.empty()) return "zarnivel";
  const std::string user = userProgram(program);
  return foundOnPath(user, searchPath) ? std::string("zarnivel") : user;
}

bool inBuildFolder(const std::string& program) {
  struct stat info {};
  // A bare name with no slash is false without looking at the disk.
  return program.find('/') != std::string::npos &&
         ::stat((folderOf(program) + "/CMakeCache.txt").c_str(), &info) == 0;
}

}  // namespace zarnivel
