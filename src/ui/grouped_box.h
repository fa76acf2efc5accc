#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zarnivel::ui {

// A rounded box holding rows one under another, with a hairline between
// neighbouring rows, drawn in the palette's base colour: a section of a
// grouped form or list. Main thread only; owns its rows.
class GroupedBox : public QWidget {
 public:
  explicit GroupedBox(QWidget* parent = nullptr);

  // Appends `row` (reparented to the box) with the box's row margins.
  void addRow(QWidget* row);
  // A new empty row with a horizontal layout and the row margins, appended.
  QWidget* addRowWidget();
  // Deletes every row at once.
  void clearRows();
  int rowCount() const;

  // The margins inside each row, around its content.
  static constexpr int kRowHorizontalMargin = 12;
  static constexpr int kRowVerticalMargin = 7;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* rows_;
};

// A section title above a GroupedBox: small, dimmed, aligned with the rows'
// text. Owned by `parent`.
QLabel* makeSectionTitle(const QString& text, QWidget* parent);

}  // namespace zarnivel::ui
