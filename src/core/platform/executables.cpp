#include "core/platform/executables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#ifndef ZARNIVEL_HELPERS_FROM_BIN
#define ZARNIVEL_HELPERS_FROM_BIN "../libexec/zarnivel"
#endif

namespace zarnivel {

namespace {

bool executableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::string runningExecutable() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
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
  if (program && program[0] == '/') return program;
  return runningExecutable();
}

std::string userCommand(const std::string& program, std::string_view searchPath) {
  constexpr std::string_view kName = "zarnivel";
  while (true) {
    const size_t colon = searchPath.find(':');
    const std::string_view folder = searchPath.substr(0, colon);
    if (folder.starts_with('/')) {
      const std::string candidate = std::string(folder) + "/" + std::string(kName);
      // The first one found is what the name starts, even when it is another program.
      if (executableFile(candidate))
        return sameFile(candidate, program) ? std::string(kName) : program;
    }
    if (colon == std::string_view::npos) return program;
    searchPath.remove_prefix(colon + 1);
  }
}

bool inBuildFolder(const std::string& program) {
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return false;
  struct stat info {};
  return ::stat((program.substr(0, slash) + "/CMakeCache.txt").c_str(), &info) == 0;
}

}  // namespace zarnivel
