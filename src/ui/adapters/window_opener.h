#pragma once

#include <QString>

namespace zarnivel::ui {

// Opens the application's windows by identifier ("clients", "settings"). Each
// identifier has at most one window; asking again brings the open one forward.
// Main thread only.
class WindowOpener {
 public:
  virtual ~WindowOpener() = default;
  // Opens or raises the window; with `activate` it also takes the focus (the
  // panel's buttons), without it the window opens behind the active one (the
  // calibration link).
  virtual void openWindow(const QString& id, bool activate) = 0;
};

}  // namespace zarnivel::ui
