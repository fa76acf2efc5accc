#include "core/store/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/platform/atomic_file.h"

namespace zarnivel {

namespace {

using nlohmann::json;

constexpr const char* kFileName = "/settings.json";
constexpr const char* kUnusableSuffix = ".unreadable";

// A required member of `object`; null when it is missing.
const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<double> readNumber(const json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// An integer in the signed 64-bit range, also when written as 2.0.
std::optional<int64_t> readWholeNumber(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_float()) {
    double number = value->get<double>();
    // 2^63 is the first double past INT64_MAX; INT64_MIN is exactly -2^63.
    if (!std::isfinite(number) || std::trunc(number) != number || number >= 0x1p63 ||
        number < -0x1p63) {
      return std::nullopt;
    }
    return static_cast<int64_t>(number);
  }
  return std::nullopt;
}

std::optional<std::string> readString(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A budget: missing or null is absent (nullopt inside), another non-number
// fails (outer nullopt).
std::optional<std::optional<double>> readBudget(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || value->is_null()) return std::optional<double>{};
  auto number = readNumber(value);
  if (!number) return std::nullopt;
  return std::optional<double>{*number};
}

std::optional<ClientRule> readRule(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto idText = readString(member(value, "id"));
  auto client = readString(member(value, "client"));
  auto pathContains = readString(member(value, "pathContains"));
  if (!idText || !client || !pathContains) return std::nullopt;
  auto id = Uuid::parse(*idText);
  if (!id) return std::nullopt;
  return ClientRule{*id, std::move(*client), std::move(*pathContains)};
}

std::optional<Settings> decode(const json& document) {
  if (!document.is_object()) return std::nullopt;
  Settings settings;

  const json* rules = member(document, "clientRules");
  if (!rules || !rules->is_array()) return std::nullopt;
  for (const json& value : *rules) {
    auto rule = readRule(value);
    if (!rule) return std::nullopt;
    settings.clientRules.push_back(std::move(*rule));
  }

  auto markup = readNumber(member(document, "markupPercent"));
  auto weekday = readWholeNumber(member(document, "weeklyResetWeekday"));
  auto hour = readWholeNumber(member(document, "weeklyResetHour"));
  auto windowBudget = readBudget(document, "windowBudget");
  auto weeklyBudget = readBudget(document, "weeklyBudget");
  auto menuShows = readString(member(document, "menuShows"));
  if (!markup || !weekday || !hour || !windowBudget || !weeklyBudget || !menuShows) {
    return std::nullopt;
  }
  settings.markupPercent = *markup;
  settings.weeklyResetWeekday = *weekday;
  settings.weeklyResetHour = *hour;
  settings.windowBudget = *windowBudget;
  settings.weeklyBudget = *weeklyBudget;
  settings.menuShows = std::move(*menuShows);

  const json* levels = member(document, "alertLevels");
  if (!levels || !levels->is_array()) return std::nullopt;
  settings.alertLevels.clear();
  for (const json& value : *levels) {
    auto level = readNumber(&value);
    if (!level) return std::nullopt;
    settings.alertLevels.push_back(*level);
  }
  return settings;
}

// The whole file, or nullopt with errno set (ENOENT when there is none).
std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int error = errno;
      ::close(fd);
      errno = error == ENOENT ? EIO : error;
      return std::nullopt;
    }
    if (count == 0) break;
    contents.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return contents;
}

}  // namespace

std::optional<Settings> decodeSettings(std::string_view text) {
  try {
    json document = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return decode(document);
  } catch (...) {  // allocation failure; nothing else throws here
    return std::nullopt;
  }
}

std::optional<std::string> encodeSettings(const Settings& settings) {
  auto finite = [](double number) { return std::isfinite(number); };
  if (!finite(settings.markupPercent) ||
      (settings.windowBudget && !finite(*settings.windowBudget)) ||
      (settings.weeklyBudget && !finite(*settings.weeklyBudget))) {
    return std::nullopt;
  }
  for (double level : settings.alertLevels) {
    if (!finite(level)) return std::nullopt;
  }
  try {
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    for (const ClientRule& rule : settings.clientRules) {
      rules.push_back({{"id", rule.id.toString()},
                       {"client", rule.client},
                       {"pathContains", rule.pathContains}});
    }
    nlohmann::ordered_json document;
    document["clientRules"] = std::move(rules);
    document["markupPercent"] = settings.markupPercent;
    document["weeklyResetWeekday"] = settings.weeklyResetWeekday;
    document["weeklyResetHour"] = settings.weeklyResetHour;
    if (settings.windowBudget) document["windowBudget"] = *settings.windowBudget;
    if (settings.weeklyBudget) document["weeklyBudget"] = *settings.weeklyBudget;
    document["alertLevels"] = settings.alertLevels;
    document["menuShows"] = settings.menuShows;
    // Texts that are not valid UTF-8 cannot come from the file or the windows;
    // should one arrive, its bad bytes become U+FFFD rather than losing the save.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    return std::nullopt;
  }
}

SettingsFile::SettingsFile(std::string folder)
    : SettingsFile(std::move(folder), [](const std::string& path, std::string_view contents) {
        return writeFileAtomically(path, contents);
      }) {}

SettingsFile::SettingsFile(std::string folder, Writer writer)
    : path_(folder + kFileName), writer_(std::move(writer)) {
  createFolders(folder);
}

Settings SettingsFile::load() {
  keepUnusableOnSave_ = false;
  auto contents = readFile(path_);
  if (!contents) {
    // A file that exists but cannot be read is kept aside like a corrupt one.
    keepUnusableOnSave_ = errno != ENOENT;
    return Settings{};
  }
  auto settings = decodeSettings(*contents);
  if (!settings) {
    keepUnusableOnSave_ = true;
    return Settings{};
  }
  return std::move(*settings);
}

bool SettingsFile::save(const Settings& settings) {
  auto text = encodeSettings(settings);
  if (!text) return false;
  if (keepUnusableOnSave_) {
    std::string kept = path_ + kUnusableSuffix;
    // ENOENT: the file has gone since it was loaded; there is nothing to keep.
    if (std::rename(path_.c_str(), kept.c_str()) != 0 && errno != ENOENT) return false;
    keepUnusableOnSave_ = false;
  }
  try {
    return writer_ && writer_(path_, *text);
  } catch (...) {
    return false;
  }
}

}  // namespace zarnivel
