/*
 * Shows a modal QFileDialog in save mode, filtered to CSV, opening in the folder used last or else
 * the home folder, and returns the first chosen path.
 */
#include "ui/windows/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace zarnivel::ui {

SaveDialog::~SaveDialog() = default;

std::optional<QString> QtSaveDialog::chooseCsvPath(QWidget* parent, const QString& proposedName) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("CSV (*.csv)"));
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setDirectory(folder_.isEmpty() ? QDir::homePath() : folder_);
  dialog.selectFile(proposedName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
  // Only an accepted, non-empty choice updates the remembered folder, so cancelling keeps the
  // earlier one.
  folder_ = QFileInfo(chosen.front()).absolutePath();
  return chosen.front();
}

}  // namespace zarnivel::ui
