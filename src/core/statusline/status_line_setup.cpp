#include "core/statusline/status_line_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/statusline/status_line.h"
#include "core/platform/atomic_file.h"

namespace zarnivel {

namespace {

using nlohmann::ordered_json;

constexpr size_t kFileLimit = 16 * 1024 * 1024;
constexpr const char* kBackupSuffix = ".zarnivel-backup";

// The bytes of a file: absent when there is none; `error` set when it exists
// but cannot be read.
std::optional<std::string> readBytes(const std::string& path, bool& error) {
  error = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = errno != ENOENT;
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    error = true;
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(std::max<ssize_t>(n, 0)) > kFileLimit) {
      ::close(fd);
      error = true;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// 64-bit FNV-1a of the bytes, as 16 hex digits: enough to tell whether a file
// is still exactly what was written, without keeping its contents.
std::string fingerprint(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text) + ":" + std::to_string(bytes.size());
}

std::string statePath(const Paths& paths) {
  if (paths.stateFolder.empty()) return {};
  return paths.stateFolder + "/statusline.json";
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Writes `bytes` atomically as a file only the user can read.
bool writePrivate(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  return writeFileAtomically(path, bytes);
}

struct State {
  std::string settingsPath;
  bool hadStatusLine = false;
  ordered_json previous;     // the statusLine object that was there
  bool fileExisted = false;  // whether settings.json existed before
  std::string original;      // fingerprint of the file before
  std::string installed;     // fingerprint of the file as written
};

std::optional<State> readState(const Paths& paths) {
  bool error = false;
  std::optional<std::string> text = readBytes(statePath(paths), error);
  if (!text) return std::nullopt;
  ordered_json document = ordered_json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  State state;
  auto text_of = [&](const char* key) {
    auto found = document.find(key);
    return found != document.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
  };
  state.settingsPath = text_of("settingsPath");
  state.original = text_of("original");
  state.installed = text_of("installed");
  if (auto found = document.find("previous"); found != document.end() && !found->is_null()) {
    state.hadStatusLine = true;
    state.previous = *found;
  }
  if (auto found = document.find("fileExisted"); found != document.end() && found->is_boolean())
    state.fileExisted = found->get<bool>();
  return state;
}

bool writeState(const Paths& paths, const State& state) {
  const std::string path = statePath(paths);
  if (path.empty() || !createFolders(paths.stateFolder)) return false;
  ordered_json document;
  document["settingsPath"] = state.settingsPath;
  document["previous"] = state.hadStatusLine ? state.previous : ordered_json(nullptr);
  document["fileExisted"] = state.fileExisted;
  document["original"] = state.original;
  document["installed"] = state.installed;
  return writePrivate(path, document.dump(1) + "\n");
}

bool runsZarnivel(const ordered_json& statusLine) {
  if (!statusLine.is_object()) return false;
  auto command = statusLine.find("command");
  return command != statusLine.end() && command->is_string() &&
         isZarnivelStatusLine(command->get<std::string>());
}

// Claude Code writes its settings with two-space indents; the written file
// ends with a line break exactly when the original did.
std::string render(const ordered_json& document, bool finalNewline) {
  std::string text = document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  if (finalNewline) text += "\n";
  return text;
}

// Replaces the settings file with `bytes` after keeping `before` as the
// backup, unless the file no longer holds `before` (or, when `before` is
// absent, has appeared). `remove` deletes the file instead of writing it.
bool replaceSettings(const StatusLineSetup& setup, const std::string& path,
                     const std::optional<std::string>& before, const std::string& bytes,
                     std::ostream& err, bool remove = false) {
  if (before && !writePrivate(path + kBackupSuffix, *before)) {
    err << "zarnivel: could not write the backup " << path << kBackupSuffix << ": "
        << std::strerror(errno) << "; nothing changed\n";
    return false;
  }
  if (setup.beforeWrite) setup.beforeWrite();
  bool error = false;
  std::optional<std::string> now = readBytes(path, error);
  if (error || now != before) {
    err << "zarnivel: " << path << " changed meanwhile; nothing changed, try again\n";
    return false;
  }
  if (remove) {
    if (::unlink(path.c_str()) != 0) {
      err << "zarnivel: could not remove " << path << ": " << std::strerror(errno) << "\n";
      return false;
    }
    return true;
  }
  if (!createFolders(folderOf(path)) || !writeFileAtomically(path, bytes)) {
    err << "zarnivel: could not write " << path << ": " << std::strerror(errno)
        << "; nothing changed\n";
    return false;
  }
  return true;
}

// The settings document of `bytes`: an empty object for no file.
std::optional<ordered_json> parseSettings(const std::optional<std::string>& bytes) {
  if (!bytes) return ordered_json::object();
  ordered_json document = ordered_json::parse(*bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

bool endsWithNewline(const std::optional<std::string>& bytes) {
  return !bytes || (!bytes->empty() && bytes->back() == '\n');
}

}  // namespace

std::string claudeSettingsPath(const Paths& paths) {
  if (!paths.claudeConfigDirs.empty()) return paths.claudeConfigDirs.front() + "/settings.json";
  return paths.home + "/.claude/settings.json";
}

std::optional<std::string> previousStatusLineCommand(const Paths& paths) {
  try {
    std::optional<State> state = readState(paths);
    if (!state || !state->hadStatusLine || !state->previous.is_object()) return std::nullopt;
    auto command = state->previous.find("command");
    if (command == state->previous.end() || !command->is_string()) return std::nullopt;
    std::string text = command->get<std::string>();
    if (text.empty() || isZarnivelStatusLine(text)) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

int installStatusLine(const StatusLineSetup& setup, std::ostream& out, std::ostream& err) {
  try {
    const std::string path = claudeSettingsPath(setup.paths);
    bool error = false;
    const std::optional<std::string> before = readBytes(path, error);
    std::optional<ordered_json> document = parseSettings(before);
    if (error || !document) {
      err << "zarnivel: " << path << " is not a readable JSON object; nothing changed\n";
      return 1;
    }
    auto current = document->find("statusLine");
    const bool hasStatusLine = current != document->end();
    if (hasStatusLine && runsZarnivel(*current)) {
      out << "The status line already feeds Zarnivel (" << path << ").\n";
      return 0;
    }
    State state;
    state.settingsPath = path;
    state.hadStatusLine = hasStatusLine;
    if (hasStatusLine) state.previous = *current;
    state.fileExisted = before.has_value();
    state.original = fingerprint(before.value_or(""));

    ordered_json statusLine = {{"type", "command"}, {"command", setup.command}};
    if (hasStatusLine && current->is_object() && current->contains("padding"))
      statusLine["padding"] = (*current)["padding"];
    (*document)["statusLine"] = std::move(statusLine);
    const std::string bytes = render(*document, endsWithNewline(before));
    state.installed = fingerprint(bytes);

    if (!writeState(setup.paths, state)) {
      err << "zarnivel: could not record the current status line in " << statePath(setup.paths)
          << "; nothing changed\n";
      return 1;
    }
    if (!replaceSettings(setup, path, before, bytes, err)) {
      ::unlink(statePath(setup.paths).c_str());
      return 1;
    }
    out << "The status line now feeds Zarnivel (" << path;
    if (before) out << ", backup in " << path << kBackupSuffix;
    out << ").";
    if (hasStatusLine) out << " Its previous command still runs and shows as before.";
    out << "\n";
    return 0;
  } catch (...) {
    err << "zarnivel: out of memory; nothing changed\n";
    return 1;
  }
}

int uninstallStatusLine(const StatusLineSetup& setup, std::ostream& out, std::ostream& err) {
  try {
    std::optional<State> state = readState(setup.paths);
    const std::string path = state && !state->settingsPath.empty()
                                 ? state->settingsPath
                                 : claudeSettingsPath(setup.paths);
    bool error = false;
    const std::optional<std::string> before = readBytes(path, error);
    std::optional<ordered_json> document = parseSettings(before);
    if (error || !document) {
      err << "zarnivel: " << path << " is not a readable JSON object; nothing changed\n";
      return 1;
    }
    auto current = document->find("statusLine");
    if (current == document->end() || !runsZarnivel(*current)) {
      out << "The status line does not feed Zarnivel (" << path << "); nothing to undo.\n";
      if (state) ::unlink(statePath(setup.paths).c_str());
      return 0;
    }

    bool done = false;
    if (state && before && fingerprint(*before) == state->installed) {
      // Nothing else touched the file: put back the very bytes.
      if (!state->fileExisted) {
        done = replaceSettings(setup, path, before, {}, err, true);
      } else {
        bool backupError = false;
        std::optional<std::string> backup = readBytes(path + kBackupSuffix, backupError);
        if (backup && fingerprint(*backup) == state->original) {
          if (setup.beforeWrite) setup.beforeWrite();
          bool changedError = false;
          if (readBytes(path, changedError) != before || changedError) {
            err << "zarnivel: " << path << " changed meanwhile; nothing changed, try again\n";
            return 1;
          }
          if (!writeFileAtomically(path, *backup)) {
            err << "zarnivel: could not write " << path << ": " << std::strerror(errno) << "\n";
            return 1;
          }
          done = true;
        }
      }
      if (!done && !state->fileExisted) return 1;
    }
    if (!done) {
      // The file changed since: put back only the statusLine object.
      if (state && state->hadStatusLine) {
        *current = state->previous;
      } else {
        document->erase("statusLine");
      }
      if (!replaceSettings(setup, path, before, render(*document, endsWithNewline(before)), err))
        return 1;
    }
    ::unlink(statePath(setup.paths).c_str());
    out << "The status line no longer feeds Zarnivel (" << path << ").\n";
    return 0;
  } catch (...) {
    err << "zarnivel: out of memory; nothing changed\n";
    return 1;
  }
}

}  // namespace zarnivel
