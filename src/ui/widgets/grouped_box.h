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
  // `rowMargin` is the space above and below each row's content.
  explicit GroupedBox(QWidget* parent = nullptr, int rowMargin = 7);

  // Appends `row` (reparented to the box) with the box's row margins.
  void addRow(QWidget* row);
  // A new empty row with a horizontal layout and the row margins, appended.
  QWidget* addRowWidget();
  // Deletes the rows from number `count` on, at once.
  void truncateRows(int count);
  int rowCount() const;
  // Row number `i`, 0 ≤ i < rowCount().
  QWidget* row(int i) const;

  // The space at either side of each row's content.
  static constexpr int kRowHorizontalMargin = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* rows_;
  int rowMargin_;
};

// A section title above a GroupedBox: small, dimmed, aligned with the rows'
// text. Owned by `parent`.
QLabel* makeSectionTitle(const QString& text, QWidget* parent);

}  // namespace zarnivel::ui
