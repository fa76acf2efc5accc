#include "core/store/settings.h"

#include "core/platform/atomic_file.h"

// Placeholder until the settings file lands.
namespace zarnivel {
std::optional<Settings> decodeSettings(std::string_view) {
  return std::nullopt;
}
std::optional<std::string> encodeSettings(const Settings&) {
  return std::nullopt;
}
SettingsFile::SettingsFile(std::string folder) : path_(folder + "/settings.json") {
  createFolders(folder);
}
Settings SettingsFile::load() {
  return Settings{};
}
bool SettingsFile::save(const Settings&) {
  return false;
}
}  // namespace zarnivel
