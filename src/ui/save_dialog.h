#pragma once

// STUB until the Clients window lands: same interface as the real one.

#include <QString>
#include <QWidget>
#include <optional>

namespace zarnivel::ui {

class SaveDialog {
 public:
  virtual ~SaveDialog();
  virtual std::optional<QString> chooseCsvPath(QWidget* parent, const QString& proposedName) = 0;
};

class QtSaveDialog : public SaveDialog {
 public:
  std::optional<QString> chooseCsvPath(QWidget* parent, const QString& proposedName) override;
};

}  // namespace zarnivel::ui
