#pragma once

#include <optional>
#include <string>

// Which Qt platform plugin the tray program starts on. The drop-down panel
// must sit under the tray item and stay above other windows, which X11 (and
// XWayland) allow a client and Wayland does not; so where both are offered
// the program runs on xcb. Plain C++: decided before any Qt object exists.
namespace zarnivel::cli {

// The variables the choice reads; an empty value counts as unset.
struct DisplayEnvironment {
  std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
  std::optional<std::string> display;         // DISPLAY
  std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
  std::optional<std::string> qtPlatform;      // QT_QPA_PLATFORM, as the user set it
};

// The value to give QT_QPA_PLATFORM, or nothing to leave the environment as
// it is. A platform the user set is always kept. With an X display and a
// Wayland one (WAYLAND_DISPLAY, or a session whose XDG_SESSION_TYPE says
// wayland) the answer is "xcb"; with a Wayland display and no X display it is
// "wayland"; otherwise Qt's own default stands.
std::optional<std::string> chooseQtPlatform(const DisplayEnvironment& env);

// The process's environment as the choice reads it.
DisplayEnvironment displayEnvironment();

// Applies the choice to the process's environment. Call before any Qt
// object exists; not thread-safe (setenv).
void applyQtPlatformChoice();

}  // namespace zarnivel::cli
