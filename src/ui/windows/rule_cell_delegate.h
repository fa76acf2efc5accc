#pragma once

#include <QStyledItemDelegate>

namespace zarnivel::ui {

// Edits a client-rule cell in a one-line field that hands every change of its
// text to the model at once (typed keys and text set by assistive tools alike),
// so each keystroke is saved. An empty cell shows the column's placeholder,
// dimmed, while it is not being edited. Main thread only.
class RuleCellDelegate : public QStyledItemDelegate {
 public:
  explicit RuleCellDelegate(QObject* parent = nullptr);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace zarnivel::ui
