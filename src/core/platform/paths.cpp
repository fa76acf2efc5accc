#include "core/platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zarnivel {

namespace {

std::string homeFromPasswordDatabase() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace

std::string Paths::logRoot() const {
  std::string root = home;
  if (root.empty() || root.back() != '/') root += '/';
  return root + ".claude/projects";
}

Paths Paths::fromEnvironment() {
  Paths paths;
  const char* home = std::getenv("HOME");
  paths.home = home && *home ? std::string(home) : homeFromPasswordDatabase();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative value is ignored, as the XDG base directory rules ask: it would
  // name a different folder from every working folder.
  if (config && config[0] == '/') {
    base = config;
  } else {
    base = paths.home;
    if (base.empty() || base.back() != '/') base += '/';
    base += ".config";
  }
  if (base.back() != '/') base += '/';
  paths.settingsFolder = base + "Zarnivel";
  return paths;
}

}  // namespace zarnivel
