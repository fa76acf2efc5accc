/*
 * Draws a rounded panel in the palette's base colour and stacks rows in a vertical layout. The
 * layout's 1 px margins and 1 px spacing leave gaps, and paintEvent draws a hairline in the gap
 * between each pair of visible rows. Rows come in through addRow, either passed in or made by
 * addRowWidget. truncateRows deletes rows from the end. Each change calls update() so the lines
 * are redrawn. makeSectionTitle builds the matching caption label, indented by the same horizontal
 * margin as the rows' text.
 */
#include "ui/widgets/grouped_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/widgets/fonts.h"
#include "ui/widgets/text_colours.h"

namespace zarnivel::ui {
namespace {

constexpr qreal kRadius = 8;

// Mixes each channel and rounds to nearest, dropping alpha. With shareOfA 0.16, a channel of 255
// over 0 gives 255 × 0.16 + 0.5 = 41.3, so 41.
QColor blend(const QColor& a, const QColor& b, double shareOfA) {
  auto mix = [shareOfA](int x, int y) {
    return static_cast<int>(x * shareOfA + y * (1 - shareOfA) + 0.5);
  };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

}  // namespace

GroupedBox::GroupedBox(QWidget* parent, int rowMargin)
    : QWidget(parent), rows_(new QVBoxLayout(this)), rowMargin_(rowMargin) {
  // The 1 px margin keeps the rows inside the 1 px border stroke drawn by paintEvent.
  rows_->setContentsMargins(1, 1, 1, 1);
  rows_->setSpacing(1);  // room for the hairline
  // Not capped at its size hint: a row that wraps (a long path) needs the
  // height it has at the box's real width, which the hint does not know.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void GroupedBox::addRow(QWidget* row) {
  row->setParent(this);
  // The margins are set on the row widget itself, so the row's own layout sits inside them;
  // kRowHorizontalMargin also fixes where the hairlines start.
  row->setContentsMargins(kRowHorizontalMargin, rowMargin_, kRowHorizontalMargin, rowMargin_);
  rows_->addWidget(row);
  // A widget given a new parent is hidden by Qt until shown again, so without this a row added to
  // a visible box would not appear.
  row->show();
  update();
}

QWidget* GroupedBox::addRowWidget() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  addRow(row);
  return row;
}

void GroupedBox::truncateRows(int count) {
  while (rows_->count() > count) {
    QLayoutItem* item = rows_->takeAt(rows_->count() - 1);
    // takeAt has already detached the item from the layout; deleting the widget also invalidates
    // any pointer earlier returned by row() for it.
    delete item->widget();
    delete item;
  }
  update();
}

QWidget* GroupedBox::row(int i) const {
  return rows_->itemAt(i)->widget();
}

int GroupedBox::rowCount() const {
  return rows_->count();
}

void GroupedBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const QColor border = blend(pal.color(QPalette::WindowText), pal.color(QPalette::Window), 0.16);
  const QColor hairline = blend(pal.color(QPalette::WindowText), pal.color(QPalette::Base), 0.12);

  QPainterPath outline;
  // The half-pixel inset puts the 1 px antialiased stroke on whole pixels inside the widget's rect
  // instead of half outside it.
  outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  painter.fillPath(outline, pal.color(QPalette::Base));
  painter.setPen(QPen(border, 1));
  painter.drawPath(outline);

  // A hairline in the gap under every row but the last, indented like the text.
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Antialiasing is switched off just above, so these 1 px lines land crisply on one pixel row.
  painter.setPen(QPen(hairline, 1));
  QWidget* previous = nullptr;
  for (int i = 0; i < rows_->count(); ++i) {
    QWidget* row = rows_->itemAt(i)->widget();
    // Hidden rows are skipped and `previous` holds the last visible one, so a hidden row neither
    // gets a line nor leaves two lines back to back.
    if (!row || row->isHidden()) continue;
    if (previous) {
      // bottom() is the row's last pixel, so +1 is the 1 px spacing gap; a row ending at y 40 gets
      // its line at y 41.
      const int y = previous->geometry().bottom() + 1;
      // The +1 is the layout's 1 px left margin; width() - 2 stops the line inside the right
      // border.
      painter.drawLine(kRowHorizontalMargin + 1, y, width() - 2, y);
    }
    previous = row;
  }
}

QLabel* makeSectionTitle(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  QFont f = font(TextStyle::Caption);
  f.setBold(true);
  title->setFont(f);
  // makeSecondary takes its colour from the parent's palette, so the label must already have its
  // parent here.
  makeSecondary(title);
  title->setContentsMargins(GroupedBox::kRowHorizontalMargin, 0, 0, 0);
  return title;
}

}  // namespace zarnivel::ui
