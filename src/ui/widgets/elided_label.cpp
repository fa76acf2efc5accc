/*
 * Shows one line of text cut to the label's current width with an ellipsis in the chosen mode,
 * while the accessible name and tool tip keep the whole text. Layouts may shrink it to nothing,
 * and each paint elides text() afresh.
 */
#include "ui/widgets/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace zarnivel::ui {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Ignored horizontally: the layout hands over whatever width it has, and the text is elided to
  // fit that width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  QString oneLine = text;
  // Control characters such as newlines and tabs, and Unicode line and paragraph separators,
  // become spaces, so the label never shows more than one line.
  for (QChar& c : oneLine)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  // Unchanged text returns early, skipping needless updates of the text, accessible name and tool
  // tip.
  if (oneLine == this->text()) return;
  setText(oneLine);
  setAccessibleName(oneLine);
  setToolTip(oneLine);
}

QString ElidedLabel::elidedText() const {
  return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
  QSize size = QLabel::sizeHint();
  // The preferred width is the whole text's width, so a layout with room shows it uncut.
  size.setWidth(fontMetrics().horizontalAdvance(text()));
  return size;
}

QSize ElidedLabel::minimumSizeHint() const {
  QSize size = QLabel::minimumSizeHint();
  // A zero minimum width lets the layout shrink the label to nothing.
  size.setWidth(0);
  return size;
}

// Replaces QLabel's own painting: the text is elided to the contentsRect() width and drawn in the
// label's foreground role, greyed through isEnabled() when disabled.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                        isEnabled(), elidedText(), foregroundRole());
}

}  // namespace zarnivel::ui
