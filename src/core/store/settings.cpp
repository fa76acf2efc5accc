#include "core/store/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

// An integer in the signed 64-bit range. Numbers written with a fraction or an
// exponent whose value is such an integer (2.0, 4e0) were turned into integers
// while parsing (see WholeNumbersExact); a number still held as a float is not
// a whole number of this range.
std::optional<int64_t> readWholeNumber(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

// The value of a JSON number text when it is a whole number in the signed
// 64-bit range, computed on the decimal digits (never through a double):
// "9223372036854775807.0" and "40e-1" are whole, "-9223372036854775809" is out
// of range, "2.5" is not whole.
std::optional<int64_t> exactWholeNumber(std::string_view text) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  std::string digits;  // integer and fraction digits, leading zeros dropped
  int64_t exponent = 0;
  auto isDigit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  for (; isDigit(i); ++i)
    if (!digits.empty() || text[i] != '0') digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; isDigit(i); ++i) {
      if (!digits.empty() || text[i] != '0') digits += text[i];
      --exponent;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negativeExponent = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    int64_t written = 0;
    for (; isDigit(i); ++i)
      written = std::min<int64_t>(written * 10 + (text[i] - '0'), 1'000'000);
    exponent += negativeExponent ? -written : written;
  }
  if (i != text.size()) return std::nullopt;
  if (digits.empty()) return 0;
  // Digits after the decimal point must all be zero.
  while (exponent < 0 && !digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (exponent < 0) return std::nullopt;
  if (static_cast<int64_t>(digits.size()) + exponent > 19) return std::nullopt;
  digits.append(static_cast<size_t>(exponent), '0');
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// Builds the document as nlohmann's own parser does, except that a number
// written with a fraction or an exponent whose exact value is a whole number in
// the signed 64-bit range becomes that integer: whole numbers never pass
// through a double.
class WholeNumbersExact {
 public:
  explicit WholeNumbersExact(json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    if (auto whole = exactWholeNumber(text)) return dom_.number_integer(*whole);
    return dom_.number_float(value, text);
  }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return dom_.start_object(size); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
};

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

  if (const json* automatic = member(document, "calibrateFromClaudeCode")) {
    if (!automatic->is_boolean()) return std::nullopt;
    settings.calibrateFromClaudeCode = automatic->get<bool>();
  }
  auto windowCalibratedAt = readBudget(document, "windowCalibratedAt");
  auto weeklyCalibratedAt = readBudget(document, "weeklyCalibratedAt");
  if (!windowCalibratedAt || !weeklyCalibratedAt) return std::nullopt;
  settings.windowCalibratedAt = *windowCalibratedAt;
  settings.weeklyCalibratedAt = *weeklyCalibratedAt;
  if (const json* share = member(document, "shareFolder"); share && !share->is_null()) {
    auto folder = readString(share);
    if (!folder) return std::nullopt;
    if (!folder->empty()) settings.shareFolder = std::move(*folder);
  }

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

// The whole file, or nullopt with errno set (ENOENT when there is none). Only
// a regular file of at most kSettingsFileLimit bytes is read: the open never
// waits (a FIFO), and nothing else (a device, a folder, a file that grows past
// the limit while it is read) is read at all.
std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  auto fail = [fd](int error) -> std::optional<std::string> {
    ::close(fd);
    errno = error == ENOENT ? EIO : error;
    return std::nullopt;
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(errno);
  if (!S_ISREG(status.st_mode)) return fail(EINVAL);
  if (status.st_size > static_cast<off_t>(kSettingsFileLimit)) return fail(EFBIG);
  std::string contents;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(errno);
    if (count == 0) break;
    if (contents.size() + static_cast<size_t>(count) > kSettingsFileLimit) return fail(EFBIG);
    contents.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return contents;
}

}  // namespace

std::optional<Settings> decodeSettings(std::string_view text) {
  try {
    json document;
    WholeNumbersExact builder(document);
    if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return decode(document);
  } catch (...) {  // allocation failure; nothing else throws here
    return std::nullopt;
  }
}

std::optional<std::string> encodeSettings(const Settings& settings) {
  auto finite = [](double number) { return std::isfinite(number); };
  if (!finite(settings.markupPercent) ||
      (settings.windowBudget && !finite(*settings.windowBudget)) ||
      (settings.weeklyBudget && !finite(*settings.weeklyBudget)) ||
      (settings.windowCalibratedAt && !finite(*settings.windowCalibratedAt)) ||
      (settings.weeklyCalibratedAt && !finite(*settings.weeklyCalibratedAt))) {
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
    if (!settings.calibrateFromClaudeCode) document["calibrateFromClaudeCode"] = false;
    if (settings.windowCalibratedAt) document["windowCalibratedAt"] = *settings.windowCalibratedAt;
    if (settings.weeklyCalibratedAt) document["weeklyCalibratedAt"] = *settings.weeklyCalibratedAt;
    if (settings.shareFolder) document["shareFolder"] = *settings.shareFolder;
    // Texts that are not valid UTF-8 cannot come from the file or the windows;
    // should one arrive, its bad bytes become U+FFFD rather than losing the save.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    return std::nullopt;
  }
}

SettingsFile::SettingsFile(std::string folder, bool createFolder)
    : SettingsFile(
          std::move(folder),
          [](const std::string& path, std::string_view contents) {
            return writeFileAtomically(path, contents);
          },
          createFolder) {}

SettingsFile::SettingsFile(std::string folder, Writer writer, bool createFolder)
    : path_(folder + kFileName), writer_(std::move(writer)) {
  if (createFolder) createFolders(folder);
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
    // Numbered as the ledger numbers its own: an earlier kept file is never
    // replaced. ENOENT: the file has gone since it was loaded; nothing to keep.
    bool kept = false;
    for (int n = 1; n < 1000 && !kept; ++n) {
      std::string candidate = path_ + kUnusableSuffix;
      if (n > 1) candidate += "." + std::to_string(n);
      // A hard link never replaces what is at its target.
      if (::link(path_.c_str(), candidate.c_str()) == 0) {
        ::unlink(path_.c_str());
        kept = true;
      } else if (errno == ENOENT) {
        kept = true;
      } else if (errno != EEXIST) {
        // A file system without hard links: rename where nothing is yet.
        struct stat st;
        if (::lstat(candidate.c_str(), &st) == 0) continue;
        if (std::rename(path_.c_str(), candidate.c_str()) != 0 && errno != ENOENT) return false;
        kept = true;
      }
    }
    if (!kept) return false;
    keepUnusableOnSave_ = false;
  }
  try {
    return writer_ && writer_(path_, *text);
  } catch (...) {
    return false;
  }
}

}  // namespace zarnivel
