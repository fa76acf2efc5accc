#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace zarnivel::ui {

// Asks the user where to save a comma-separated file. Main thread only; runs
// modally and returns when the user has chosen. The Clients window uses it for
// its export; tests replace it to choose a location or cancel.
class SaveDialog {
 public:
  virtual ~SaveDialog();
  // The chosen file path, or absent when the user cancelled. `proposedName` is
  // a bare file name offered in the name field. Never writes anything.
  virtual std::optional<QString> chooseCsvPath(QWidget* parent, const QString& proposedName) = 0;
};

// The desktop's save dialog through QFileDialog (the platform's native dialog
// where the platform theme has one, Qt's own otherwise), limited to *.csv, with
// ".csv" added to a name typed without a suffix and a confirmation before an
// existing file is replaced. It opens in the folder chosen last, at first the
// home folder.
class QtSaveDialog : public SaveDialog {
 public:
  std::optional<QString> chooseCsvPath(QWidget* parent, const QString& proposedName) override;

 private:
  QString folder_;
};

}  // namespace zarnivel::ui
