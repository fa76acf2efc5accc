#include "core/statusline/status_line_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/platform/atomic_file.h"
#include "core/statusline/status_line.h"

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

// The top-level members of a JSON object's text, found without decoding
// anything but their names, so that one member's bytes can be replaced while
// every other byte of the file stays as it was.
struct Member {
  std::string key;        // decoded
  size_t keyBegin = 0;    // the opening quote of the name
  size_t valueBegin = 0;  // the value's first byte
  size_t valueEnd = 0;    // one past its last byte
};

struct ObjectText {
  size_t open = 0;   // the "{"
  size_t close = 0;  // the "}"
  std::vector<Member> members;
};

size_t skipSpace(std::string_view text, size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    ++i;
  return i;
}

// One past the string that starts at text[i] == '"'; npos when it has no end.
size_t skipString(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// One past the value that starts at text[i]; npos when it has no end.
size_t skipValue(std::string_view text, size_t i) {
  if (i >= text.size()) return std::string_view::npos;
  if (text[i] == '"') return skipString(text, i);
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = skipString(text, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return std::string_view::npos;
  }
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' &&
         text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
    ++i;
  return i;
}

// The members of the object `text` holds; absent for anything else. Meant for
// text that already parsed as a JSON object.
std::optional<ObjectText> objectText(std::string_view text) {
  ObjectText object;
  size_t i = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // a byte order mark
  i = skipSpace(text, i);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  object.open = i;
  i = skipSpace(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    if (text[i] != '"') return std::nullopt;
    Member member;
    member.keyBegin = i;
    const size_t keyEnd = skipString(text, i);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    const nlohmann::json key = nlohmann::json::parse(text.substr(i, keyEnd - i), nullptr, false);
    if (!key.is_string()) return std::nullopt;
    member.key = key.get<std::string>();
    i = skipSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    member.valueBegin = skipSpace(text, i + 1);
    member.valueEnd = skipValue(text, member.valueBegin);
    if (member.valueEnd == std::string_view::npos) return std::nullopt;
    object.members.push_back(std::move(member));
    i = skipSpace(text, object.members.back().valueEnd);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  if (i >= text.size()) return std::nullopt;
  object.close = i;
  return object;
}

// The member named `key` (the last one, as JSON readers take it); -1 for none.
int memberIndex(const ObjectText& object, std::string_view key) {
  for (size_t i = object.members.size(); i-- > 0;) {
    if (object.members[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

// The spaces and tabs that start the line holding text[at]; empty when
// anything else stands before it on that line.
std::string indentOf(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t'))
    --start;
  if (start > 0 && text[start - 1] != '\n') return {};
  return std::string(text.substr(start, at - start));
}

// `value` as the text of a member whose name starts a line indented by
// `indent` (two spaces deeper inside, as Claude Code writes it); on one line
// when the object is written on one line (`indent` empty).
std::string valueText(const ordered_json& value, const std::string& indent) {
  if (indent.empty()) return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::string text;
  for (char c : value.dump(2, ' ', false, ordered_json::error_handler_t::replace)) {
    text += c;
    if (c == '\n') text += indent;
  }
  return text;
}

// The settings text with the statusLine member's value replaced by
// `replacement`, added when there is none, or removed when `replacement` is
// absent. Every other byte is kept.
std::string spliceStatusLine(std::string_view text, const ObjectText& object,
                             const std::optional<std::string>& replacement) {
  const int found = memberIndex(object, "statusLine");
  std::string out(text);
  if (found >= 0) {
    const Member& member = object.members[static_cast<size_t>(found)];
    if (replacement)
      return out.replace(member.valueBegin, member.valueEnd - member.valueBegin, *replacement);
    // Removed with the comma that joined it to its neighbour.
    if (found > 0) {
      const size_t from = object.members[static_cast<size_t>(found) - 1].valueEnd;
      return out.erase(from, member.valueEnd - from);
    }
    if (object.members.size() > 1) {
      const size_t to = object.members[1].keyBegin;
      return out.erase(member.keyBegin, to - member.keyBegin);
    }
    return out.erase(object.open + 1, object.close - object.open - 1);
  }
  if (!replacement) return out;
  const std::string member = "\"statusLine\": " + *replacement;
  if (object.members.empty())
    return out.replace(object.open + 1, object.close - object.open - 1, "\n  " + member + "\n");
  const Member& last = object.members.back();
  const std::string indent = indentOf(text, last.keyBegin);
  return out.insert(last.valueEnd,
                    "," + (indent.empty() ? std::string(" ") : "\n" + indent) + member);
}

// The indent of the statusLine member in `text` as it is or would be written.
std::string memberIndent(std::string_view text, const ObjectText& object) {
  const int found = memberIndex(object, "statusLine");
  if (found >= 0) return indentOf(text, object.members[static_cast<size_t>(found)].keyBegin);
  if (object.members.empty()) return "  ";
  return indentOf(text, object.members.back().keyBegin);
}

struct State {
  std::string settingsPath;
  bool hadStatusLine = false;
  ordered_json previous;     // the statusLine object that was there
  std::string previousText;  // its very bytes (empty in states of older versions)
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
  state.previousText = text_of("previousText");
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
  if (state.hadStatusLine) document["previousText"] = state.previousText;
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

// The file a write to the settings path replaces: the path itself, or for a
// symbolic link the file it leads to, missing or not (so that a link into
// the user's dotfiles stays a link). Absent when a link leads nowhere usable.
std::optional<std::string> writeTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(n));
    current = target.front() == '/' ? target : folderOf(current) + "/" + target;
  }
  return std::nullopt;
}

// Whether an existing settings file may be replaced: false for one nobody may
// write (a read-only file the user protected) or this user may not.
bool writable(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno == ENOENT;
  return (status.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// Replaces the settings file with `bytes` (deletes it when `bytes` is absent),
// unless the file no longer holds `before` (or, when `before` is absent, has
// appeared).
bool replaceSettings(const StatusLineSetup& setup, const std::string& path,
                     const std::optional<std::string>& before,
                     const std::optional<std::string>& bytes, std::ostream& err) {
  if (setup.beforeWrite) setup.beforeWrite();
  bool error = false;
  std::optional<std::string> now = readBytes(path, error);
  if (error || now != before) {
    err << "zarnivel: " << path << " changed meanwhile; nothing changed, try again\n";
    return false;
  }
  if (!bytes) {
    if (::unlink(path.c_str()) != 0) {
      err << "zarnivel: could not remove " << path << ": " << std::strerror(errno) << "\n";
      return false;
    }
    return true;
  }
  if (!createFolders(folderOf(path)) || !writeFileAtomically(path, *bytes)) {
    err << "zarnivel: could not write " << path << ": " << std::strerror(errno)
        << "; nothing changed\n";
    return false;
  }
  return true;
}

// The settings file read for a change: its bytes (absent for no file) and
// the members of its object; false, with the reason on `err`, when it may not
// be changed.
struct SettingsText {
  std::string path;  // where it is written (a link's target)
  std::optional<std::string> bytes;
  ObjectText object;
};

std::optional<SettingsText> readSettings(const std::string& shown, std::ostream& err) {
  SettingsText settings;
  std::optional<std::string> target = writeTarget(shown);
  if (!target) {
    err << "zarnivel: " << shown << " is a symbolic link that leads nowhere; nothing changed\n";
    return std::nullopt;
  }
  settings.path = *target;
  if (!writable(settings.path)) {
    err << "zarnivel: " << shown << " is read-only; nothing changed\n";
    return std::nullopt;
  }
  bool error = false;
  settings.bytes = readBytes(settings.path, error);
  const std::string text = settings.bytes.value_or("{}\n");
  const ordered_json document = ordered_json::parse(text, nullptr, false);
  std::optional<ObjectText> object;
  if (!error && !document.is_discarded() && document.is_object()) object = objectText(text);
  if (!object) {
    err << "zarnivel: " << shown << " is not a readable JSON object; nothing changed\n";
    return std::nullopt;
  }
  settings.object = std::move(*object);
  return settings;
}

// The statusLine member's value in `settings`: absent when there is none.
std::optional<ordered_json> statusLineOf(const SettingsText& settings, std::string* raw = nullptr) {
  const int found = memberIndex(settings.object, "statusLine");
  if (found < 0) return std::nullopt;
  const Member& member = settings.object.members[static_cast<size_t>(found)];
  const std::string text =
      settings.bytes->substr(member.valueBegin, member.valueEnd - member.valueBegin);
  if (raw) *raw = text;
  return ordered_json::parse(text, nullptr, false);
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
    const std::string shown = claudeSettingsPath(setup.paths);
    std::optional<SettingsText> settings = readSettings(shown, err);
    if (!settings) return 1;
    const std::string text = settings->bytes.value_or("{}\n");
    std::string previousText;
    const std::optional<ordered_json> current = statusLineOf(*settings, &previousText);
    const std::string indent = memberIndent(text, settings->object);

    ordered_json statusLine = {{"type", "command"}, {"command", setup.command}};
    if (current && current->is_object() && current->contains("padding"))
      statusLine["padding"] = (*current)["padding"];
    const std::string bytes =
        spliceStatusLine(text, settings->object, valueText(statusLine, indent));

    if (current && runsZarnivel(*current)) {
      const std::string command = (*current)["command"].get<std::string>();
      if (command == setup.command) {
        out << "The status line already feeds Zarnivel (" << shown << ").\n";
        return 0;
      }
      // Zarnivel moved (or was installed since): point the line at it anew,
      // keeping what the first install recorded.
      std::optional<State> state = readState(setup.paths);
      if (!replaceSettings(setup, settings->path, settings->bytes, bytes, err)) return 1;
      if (state && settings->bytes && fingerprint(*settings->bytes) == state->installed) {
        state->installed = fingerprint(bytes);
        writeState(setup.paths, *state);
      }
      out << "The status line now runs " << setup.command << " (it ran " << command << ", in "
          << shown << ").\n";
      return 0;
    }

    std::optional<State> earlier = readState(setup.paths);
    State state;
    state.settingsPath = shown;
    state.hadStatusLine = current.has_value();
    if (current) {
      state.previous = *current;
      state.previousText = previousText;
    }
    state.fileExisted = settings->bytes.has_value();
    state.original = fingerprint(settings->bytes.value_or(""));
    state.installed = fingerprint(bytes);
    // The backup keeps the file as it was before the first install: an
    // install that finds an earlier one still recorded (the user replaced
    // Zarnivel's line by hand since) leaves that backup alone.
    const std::string backup = shown + kBackupSuffix;
    const bool keepBackup = earlier.has_value() || !settings->bytes;

    if (!writeState(setup.paths, state)) {
      err << "zarnivel: could not record the current status line in " << statePath(setup.paths)
          << "; nothing changed\n";
      return 1;
    }
    if (!keepBackup && !writePrivate(backup, *settings->bytes)) {
      err << "zarnivel: could not write the backup " << backup << ": " << std::strerror(errno)
          << "; nothing changed\n";
      ::unlink(statePath(setup.paths).c_str());
      return 1;
    }
    if (!replaceSettings(setup, settings->path, settings->bytes, bytes, err)) {
      ::unlink(statePath(setup.paths).c_str());
      return 1;
    }
    out << "The status line now feeds Zarnivel (" << shown;
    if (settings->bytes || earlier) out << ", backup in " << backup;
    out << ").";
    if (current) out << " Its previous command still runs and shows as before.";
    out << "\n";
    return 0;
  } catch (...) {
    err << "zarnivel: out of memory; nothing changed\n";
    return 1;
  }
}

namespace {

// The statusLine value the backup holds, as its bytes; absent when there is no
// backup, it is no JSON object, or its statusLine is missing or Zarnivel's.
std::optional<std::string> statusLineInBackup(const std::string& path) {
  bool error = false;
  std::optional<std::string> bytes = readBytes(path, error);
  if (!bytes) return std::nullopt;
  const ordered_json document = ordered_json::parse(*bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  std::optional<ObjectText> object = objectText(*bytes);
  if (!object) return std::nullopt;
  SettingsText backup{path, bytes, std::move(*object)};
  std::string raw;
  const std::optional<ordered_json> statusLine = statusLineOf(backup, &raw);
  if (!statusLine || runsZarnivel(*statusLine)) return std::nullopt;
  return raw;
}

}  // namespace

int uninstallStatusLine(const StatusLineSetup& setup, std::ostream& out, std::ostream& err) {
  try {
    std::optional<State> state = readState(setup.paths);
    const std::string shown = state && !state->settingsPath.empty()
                                  ? state->settingsPath
                                  : claudeSettingsPath(setup.paths);
    std::optional<SettingsText> settings = readSettings(shown, err);
    if (!settings) return 1;
    const std::optional<ordered_json> current = statusLineOf(*settings);
    if (!current || !runsZarnivel(*current)) {
      out << "The status line does not feed Zarnivel (" << shown << "); nothing to undo.\n";
      if (state) ::unlink(statePath(setup.paths).c_str());
      return 0;
    }
    const std::string backupPath = shown + kBackupSuffix;

    std::optional<std::string> restored;  // absent: the file is removed
    bool done = false;
    if (state && settings->bytes && fingerprint(*settings->bytes) == state->installed) {
      // Nothing else touched the file: put back the very bytes.
      bool backupError = false;
      std::optional<std::string> backup = readBytes(backupPath, backupError);
      if (!state->fileExisted) {
        done = true;
      } else if (backup && fingerprint(*backup) == state->original) {
        restored = *backup;
        done = true;
      }
    }
    if (!done) {
      // The file changed since (or nothing was recorded): put back only the
      // statusLine member, the recorded one, else the backup's.
      const std::string text = *settings->bytes;
      std::optional<std::string> previous;
      if (state) {
        if (state->hadStatusLine) {
          previous = !state->previousText.empty()
                         ? state->previousText
                         : valueText(state->previous, memberIndent(text, settings->object));
        }
      } else {
        previous = statusLineInBackup(backupPath);
      }
      restored = spliceStatusLine(text, settings->object, previous);
    }
    if (!replaceSettings(setup, settings->path, settings->bytes, restored, err)) return 1;
    ::unlink(statePath(setup.paths).c_str());
    out << "The status line no longer feeds Zarnivel (" << shown << ").\n";
    return 0;
  } catch (...) {
    err << "zarnivel: out of memory; nothing changed\n";
    return 1;
  }
}

}  // namespace zarnivel
