#include "ui/widgets/fitting_scroll_area.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <algorithm>

namespace zarnivel::ui {

FittingScrollArea::FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
}

int FittingScrollArea::contentHeight(int width) const {
  QWidget* content = widget();
  if (!content) return 0;
  QLayout* layout = content->layout();
  if (!layout) return content->sizeHint().height();
  for (QWidget* child : content->findChildren<QWidget*>())
    child->updateGeometry();
  layout->activate();
  const int natural = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                  : layout->totalSizeHint().height();
  return std::max(natural, layout->totalMinimumSize().height());
}

void FittingScrollArea::fit() {
  const int frame = 2 * frameWidth();
  const bool fits = height() - frame >= contentHeight(width() - frame);
  const Qt::ScrollBarPolicy policy = fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn;
  if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
}

bool FittingScrollArea::event(QEvent* event) {
  // Chosen before the base class lays out its bars for the new size: choosing
  // in resizeEvent() would run inside that layout (the viewport's resize is
  // passed on to it), which then shows the bar it had planned.
  if (event->type() == QEvent::Resize) fit();
  return QScrollArea::event(event);
}

}  // namespace zarnivel::ui
