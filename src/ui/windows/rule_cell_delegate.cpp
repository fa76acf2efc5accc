/*
 * Gives client-rule cells a frameless line edit that commits on each text change, and draws empty
 * cells with their column's placeholder. createEditor connects textChanged to commitData, which
 * the view answers by calling setModelData; when the model's text then comes back through
 * setEditorData, identical text is skipped and other text is set with signals blocked, so it is
 * not committed again.
 */
#include "ui/windows/rule_cell_delegate.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>

#include "ui/windows/client_rules_model.h"

namespace zarnivel::ui {

RuleCellDelegate::RuleCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* RuleCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setFrame(false);
  editor->setPlaceholderText(ClientRulesModel::placeholder(index.column()));
  editor->setAccessibleName(ClientRulesModel::placeholder(index.column()));
  // createEditor is const but the connection needs a non-const receiver to emit commitData from;
  // the cast only serves that connection.
  auto* self = const_cast<RuleCellDelegate*>(this);
  connect(editor, &QLineEdit::textChanged, self, [self, editor] { emit self->commitData(editor); });
  return editor;
}

void RuleCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* line = static_cast<QLineEdit*>(editor);
  const QString text = index.data(Qt::EditRole).toString();
  // Setting the same text again would move the cursor while the user types;
  // the model's own text is not handed back to it.
  if (line->text() == text) return;
  // Blocked so that text coming from the model does not fire textChanged and get committed
  // straight back to it.
  const QSignalBlocker quiet(line);
  line->setText(text);
}

void RuleCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
  model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void RuleCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // A cell with text is drawn wholly by the base class; only an empty cell takes the placeholder
  // path below.
  if (!opt.text.isEmpty()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The cell as usual (background, selection, focus), then the placeholder.
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
  QColor color = opt.palette.color(QPalette::PlaceholderText);
  // On a selected row the placeholder takes the highlighted-text colour so it stays readable
  // against the selection.
  if (opt.state & QStyle::State_Selected) color = opt.palette.color(QPalette::HighlightedText);
  painter->save();
  painter->setPen(color);
  painter->setFont(opt.font);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  painter->drawText(textRect.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    ClientRulesModel::placeholder(index.column()));
  painter->restore();
}

}  // namespace zarnivel::ui
