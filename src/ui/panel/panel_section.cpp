/*
 * Builds the rows and titled sections that list dollar amounts in the drop-down panel. PanelRow
 * puts a stretching, elided label beside an amount that keeps its width, and set() formats the
 * dollars through money() and names the row for accessibility. PanelSection keeps a pool of
 * PanelRow children under its title that only grows; setRows fills the first rows, hides the rest
 * and records how many show, which visibleRows reads back. The title's colour is worked out again
 * whenever the palette changes.
 */
#include "ui/panel/panel_section.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/records/money.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/text_colours.h"

namespace zarnivel::ui {

PanelRow::PanelRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("row"));
  label_ = new ElidedLabel(this);
  label_->setObjectName(QStringLiteral("label"));
  label_->setFont(ui::font(TextStyle::Callout));

  amount_ = new QLabel(this);
  amount_->setObjectName(QStringLiteral("amount"));
  amount_->setTextFormat(Qt::PlainText);
  amount_->setFont(withTabularDigits(ui::font(TextStyle::Callout)));
  amount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The amount keeps the width it needs; the label gets what is left.
  amount_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);

  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(label_, 1, Qt::AlignVCenter);
  line->addWidget(amount_, 0, Qt::AlignVCenter);
}

void PanelRow::set(const QString& label, double dollars) {
  label_->setFullText(label);
  const QString amount = QString::fromStdString(money(dollars));
  // Leaving an equal text alone spares the label a new layout and repaint on each refresh.
  if (amount_->text() != amount) amount_->setText(amount);
  setAccessibleName(label_->text() + QStringLiteral(", ") + amount);
}

PanelSection::PanelSection(const QString& title, QWidget* parent) : QWidget(parent) {
  title_ = new QLabel(title, this);
  title_->setObjectName(QStringLiteral("title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(ui::font(TextStyle::Caption));
  setTextColour(title_, secondaryText(palette()));
  setAccessibleName(title);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(4);
  column_->addWidget(title_);
}

void PanelSection::setRows(const std::vector<Entry>& entries) {
  // The pool only grows, so after a list of 5, a list of 3 and then 5 again creates nothing.
  while (rows_.size() < entries.size()) {
    auto* row = new PanelRow(this);
    row->hide();
    column_->addWidget(row);
    rows_.push_back(row);
  }
  for (size_t i = 0; i < entries.size(); ++i)
    rows_[i]->set(entries[i].label, entries[i].dollars);
  // Rows past the list stay in the layout but hidden, ready for a longer list; e.g. 5 rows held
  // and 2 entries leave rows 2 to 4 hidden.
  for (size_t i = 0; i < rows_.size(); ++i)
    rows_[i]->setVisible(i < entries.size());
  // Never more than rows_.size(), because the loop above grew the pool to entries.size();
  // visibleRows relies on this for its range.
  shown_ = entries.size();
}

std::vector<PanelRow*> PanelSection::visibleRows() const {
  return {rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(shown_)};
}

void PanelSection::changeEvent(QEvent* event) {
  // The title's colour was made from the old palette, so a theme switch needs it worked out again
  // from the new one.
  if (event->type() == QEvent::PaletteChange) setTextColour(title_, secondaryText(palette()));
  QWidget::changeEvent(event);
}

}  // namespace zarnivel::ui
