/*
 * Builds the settings window: titled, and sized 400 by 300 pixels.
 */
#include "ui/settings_window.h"

namespace zarnivel::ui {

SettingsWindow::SettingsWindow(Store&, QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Zarnivel settings"));
  resize(400, 300);
}

}  // namespace zarnivel::ui
