#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace zarnivel::ui {

class ElidedLabel;

// One line of a list: a label on the left, cut at its end when too long, and
// an amount in dollars on the right, always shown whole. Object name "row";
// children "label" and "amount". Main thread only.
class PanelRow : public QWidget {
  Q_OBJECT

 public:
  explicit PanelRow(QWidget* parent = nullptr);
  void set(const QString& label, double dollars);

  ElidedLabel* label() const { return label_; }
  QLabel* amount() const { return amount_; }

 private:
  ElidedLabel* label_;
  QLabel* amount_;
};

// A titled block of rows: the title in a small secondary text, then the rows
// in the order given. With no rows only the title shows. Rows are made once
// and reused, so showing a new list creates no widgets once the block has
// held that many rows. Child "title"; rows as PanelRow. Main thread only.
class PanelSection : public QWidget {
  Q_OBJECT

 public:
  struct Entry {
    QString label;
    double dollars = 0;
  };

  PanelSection(const QString& title, QWidget* parent = nullptr);
  void setRows(const std::vector<Entry>& entries);

  QLabel* title() const { return title_; }
  // The rows on show, in order.
  std::vector<PanelRow*> visibleRows() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QLabel* title_;
  QVBoxLayout* column_;
  std::vector<PanelRow*> rows_;
  size_t shown_ = 0;
};

}  // namespace zarnivel::ui
