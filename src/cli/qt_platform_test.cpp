#include "cli/qt_platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarnivel::cli {
namespace {

TEST(QtPlatform, ChoiceForEachDisplayEnvironment) {
  const std::optional<std::string> unset;
  const std::optional<std::string> leave;
  struct Case {
    std::optional<std::string> wayland, display, session, platform;
    std::optional<std::string> expected;
  } cases[] = {
      // Both displays: XWayland lets the panel sit under the tray item.
      {"wayland-0", ":0", "wayland", unset, "xcb"},
      {"wayland-0", ":0", unset, unset, "xcb"},
      {"wayland-0", ":0", "x11", unset, "xcb"},
      // Only a session type says Wayland: Qt would try it and find no X.
      {unset, ":0", "wayland", unset, "xcb"},
      // Wayland without XWayland.
      {"wayland-0", unset, "wayland", unset, "wayland"},
      {"wayland-1", unset, unset, unset, "wayland"},
      {"wayland-0", "", "wayland", unset, "wayland"},
      // Plain X11 and no display at all: Qt's default stands.
      {unset, ":0", "x11", unset, leave},
      {unset, ":0", unset, unset, leave},
      {"", ":0", "tty", unset, leave},
      {unset, unset, unset, unset, leave},
      {unset, unset, "wayland", unset, leave},
      // What the user set is kept, whatever it is; an empty value is unset.
      {"wayland-0", ":0", "wayland", "wayland", leave},
      {"wayland-0", unset, "wayland", "xcb", leave},
      {unset, unset, unset, "offscreen", leave},
      {"wayland-0", ":0", "wayland", "", "xcb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wayland.value_or("-") + " " + c.display.value_or("-") + " " +
                 c.session.value_or("-") + " " + c.platform.value_or("-"));
    EXPECT_EQ(chooseQtPlatform({c.wayland, c.display, c.session, c.platform}), c.expected);
  }
}

TEST(QtPlatform, AppliedToTheEnvironmentOnlyWhenChosen) {
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  ::setenv("DISPLAY", ":0", 1);
  ::unsetenv("QT_QPA_PLATFORM");
  applyQtPlatformChoice();
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");

  ::setenv("QT_QPA_PLATFORM", "wayland-egl", 1);
  applyQtPlatformChoice();
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "wayland-egl");
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace zarnivel::cli
