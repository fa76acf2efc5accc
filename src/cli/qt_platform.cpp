/*
 * Reads the display variables, decides the Qt platform from them, and writes QT_QPA_PLATFORM. An
 * empty variable counts as unset both when it is read and when the choice is made.
 */
#include "cli/qt_platform.h"

#include <cstdlib>

namespace zarnivel::cli {

namespace {

bool given(const std::optional<std::string>& value) {
  return value && !value->empty();
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> chooseQtPlatform(const DisplayEnvironment& env) {
  // A platform the user set is never replaced.
  if (given(env.qtPlatform)) return std::nullopt;
  const bool wayland = given(env.waylandDisplay) || env.sessionType == "wayland";
  // An X display counts as Wayland when either WAYLAND_DISPLAY or the session type says so;
  // DISPLAY=":0" with XDG_SESSION_TYPE=wayland gives "xcb". Plain X leaves Qt's default.
  if (given(env.display)) return wayland ? std::optional<std::string>("xcb") : std::nullopt;
  if (given(env.waylandDisplay)) return "wayland";
  return std::nullopt;
}

DisplayEnvironment displayEnvironment() {
  return DisplayEnvironment{variable("WAYLAND_DISPLAY"), variable("DISPLAY"),
                            variable("XDG_SESSION_TYPE"), variable("QT_QPA_PLATFORM")};
}

void applyQtPlatformChoice() {
  // Overwriting is harmless here, because a choice is only returned when the user set no platform.
  if (const std::optional<std::string> platform = chooseQtPlatform(displayEnvironment()))
    ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
}

}  // namespace zarnivel::cli
