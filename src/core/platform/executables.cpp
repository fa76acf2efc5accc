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

}  // namespace zarnivel
