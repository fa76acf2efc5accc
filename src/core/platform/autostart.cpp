#include "core/platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/platform/atomic_file.h"

namespace zarnivel {
namespace {

// The folder that holds `folder`, without trailing slashes.
std::string parentFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return folder.substr(0, slash);
}

// One argument of an Exec line: field code characters doubled, quoted when it
// holds a reserved character, with the characters that stay special inside
// quotes escaped.
std::string execArgument(std::string_view argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string plain;
  for (char c : argument) {
    plain += c;
    if (c == '%') plain += '%';
  }
  if (plain.find_first_of(kReserved) == std::string::npos) return plain;
  std::string quoted = "\"";
  for (char c : plain) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// `value` as a desktop entry string: backslashes and control characters
// escaped (applied after the Exec quoting, as the format reads it first).
std::string entryString(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string autostartPath(const Paths& paths) {
  return autostartPaths(paths).front();
}

std::vector<std::string> autostartPaths(const Paths& paths) {
  const std::string folder = parentFolder(paths.settingsFolder) + "/autostart/";
  return {folder + "io.github.zarnivel.Zarnivel.desktop", folder + "zarnivel.desktop"};
}

std::string autostartEntry(const std::string& command) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zarnivel\n"
         "Comment=Shows what your Claude Code usage is worth, in the tray\n"
         "Exec=" +
         entryString(execArgument(command)) +
         "\n"
         "Icon=zarnivel\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostartEnabled(const Paths& paths) {
  for (const std::string& path : autostartPaths(paths)) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
  }
  return false;
}

bool setAutostart(const Paths& paths, bool enabled, const std::string& command) {
  const std::vector<std::string> names = autostartPaths(paths);
  if (enabled && !(createFolders(parentFolder(names.front())) &&
                   writeFileAtomically(names.front(), autostartEntry(command))))
    return false;
  bool done = true;
  int reason = 0;
  for (size_t i = enabled ? 1 : 0; i < names.size(); ++i) {
    if (::unlink(names[i].c_str()) == 0 || errno == ENOENT) continue;
    if (done) reason = errno;
    done = false;
  }
  if (!done) errno = reason;
  return done;
}

}  // namespace zarnivel
