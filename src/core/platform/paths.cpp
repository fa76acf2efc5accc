/*
 * Builds the program's folder layout from the environment and answers path questions against it.
 * fromEnvironment takes home from $HOME or the password database, derives the XDG folders through
 * xdgFolder and join, and splits CLAUDE_CONFIG_DIR. Most members then only join strings, while
 * mayCreate and privateRuntimeFolder look at the file system. join normalises slashes, so a
 * variable given as "/cfg/" still yields "/cfg/Zarnivel".
 */
#include "core/platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace zarnivel {

namespace {

std::string homeFromPasswordDatabase() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, and 16384 bytes are tried then. A failed
  // lookup, or an entry without a folder, gives "/".
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// `folder` + "/" + `name`, with exactly one slash between them.
std::string join(std::string folder, std::string_view name) {
  // A lone "/" is kept, so join("/", ".claude/projects") is "/.claude/projects"; an empty folder
  // yields "/" + name.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += name;
  return folder;
}

// The XDG base folder in `variable` when it is an absolute path, else
// <home>/<fallback>.
std::string xdgFolder(const char* variable, const std::string& home, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return join(home, fallback);
}

}  // namespace

std::string Paths::logRoot() const {
  return join(home, ".claude/projects");
}

std::vector<std::string> Paths::logRoots() const {
  std::vector<std::string> roots;
  auto add = [&roots](std::string root) {
    // A linear search suffices for these few entries. With home "/h" and
    // CLAUDE_CONFIG_DIR=/h/.claude, "/h/.claude/projects" is listed once, first.
    if (std::find(roots.begin(), roots.end(), root) == roots.end())
      roots.push_back(std::move(root));
  };
  for (const std::string& dir : claudeConfigDirs)
    add(join(dir, "projects"));
  add(logRoot());
  add(join(home, ".config/claude/projects"));
  return roots;
}

std::string Paths::ledgerPath() const {
  if (dataFolder.empty()) return {};
  return join(dataFolder, "ledger.sqlite3");
}

bool Paths::mayCreate(const std::string& folder) const {
  if (home.empty() || home == "/") return true;
  std::string inside = home;
  while (inside.size() > 1 && inside.back() == '/')
    inside.pop_back();
  // The trailing slash stops "/hx/a" from counting as inside a home of "/h".
  inside += '/';
  if (folder.compare(0, inside.size(), inside) != 0) return true;
  struct stat st;
  return ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Paths::privateRuntimeFolder() const {
  if (runtimeFolder.empty()) return runtimeFallbackFolder;
  struct stat st;
  // lstat does not follow a symlink, so a link in its place fails S_ISDIR and the fallback is
  // used; 022 are the group and other write bits.
  if (::lstat(runtimeFolder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0)
      return runtimeFolder;
    return runtimeFallbackFolder;
  }
  if (errno != ENOENT) return runtimeFallbackFolder;
  std::string parent = runtimeFolder;
  while (parent.size() > 1 && parent.back() == '/')
    parent.pop_back();
  const size_t slash = parent.rfind('/');
  // "/run/user/1000/zarnivel" gives "/run/user/1000"; "/zarnivel" has its slash at 0 and gives
  // "/"; a name without a slash is checked against ".".
  parent = slash == std::string::npos ? "." : parent.substr(0, std::max<size_t>(slash, 1));
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return runtimeFolder;
  return runtimeFallbackFolder;
}

Paths Paths::fromEnvironment() {
  Paths paths;
  const char* home = std::getenv("HOME");
  paths.home = home && *home ? std::string(home) : homeFromPasswordDatabase();
  paths.settingsFolder = join(xdgFolder("XDG_CONFIG_HOME", paths.home, ".config"), "Zarnivel");
  paths.dataFolder = join(xdgFolder("XDG_DATA_HOME", paths.home, ".local/share"), "Zarnivel");
  paths.stateFolder = join(xdgFolder("XDG_STATE_HOME", paths.home, ".local/state"), "Zarnivel");
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    paths.runtimeFolder = join(runtime, "zarnivel");
    paths.runtimeFallbackFolder = join(paths.stateFolder, "runtime");
  }
  if (const char* dirs = std::getenv("CLAUDE_CONFIG_DIR")) {
    std::string_view rest = dirs;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view entry = rest.substr(0, comma);
      // "/c1/,,relative,/c2" keeps "/c1/" and "/c2". The last entry has no comma, so substr takes
      // the rest and the loop ends.
      if (!entry.empty() && entry.front() == '/') paths.claudeConfigDirs.emplace_back(entry);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return paths;
}

}  // namespace zarnivel
