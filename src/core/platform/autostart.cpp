#include "core/platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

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
  return parentFolder(paths.settingsFolder) + "/autostart/zarnivel.desktop";
}

std::string autostartEntry(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zarnivel\n"
         "Comment=Shows what your Claude Code usage is worth, in the tray\n"
         "Exec=" +
         entryString(execArgument(executable)) +
         "\n"
         "Icon=zarnivel\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostartEnabled(const Paths& paths) {
  struct stat info {};
  return ::stat(autostartPath(paths).c_str(), &info) == 0;
}

bool setAutostart(const Paths& paths, bool enabled, const std::string& executable) {
  const std::string path = autostartPath(paths);
  if (!enabled) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  return createFolders(parentFolder(path)) && writeFileAtomically(path, autostartEntry(executable));
}

}  // namespace zarnivel
