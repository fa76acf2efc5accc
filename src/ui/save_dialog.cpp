/*
 * The save-dialog interface's destructor, and a Qt chooser that offers no path.
 */
#include "ui/save_dialog.h"

namespace zarnivel::ui {

SaveDialog::~SaveDialog() = default;

std::optional<QString> QtSaveDialog::chooseCsvPath(QWidget*, const QString&) {
  return std::nullopt;
}

}  // namespace zarnivel::ui
