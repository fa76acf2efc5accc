#pragma once

#include <QScrollArea>

namespace zarnivel::ui {

// A vertical scroll area for a column whose width its window sets: it shows
// its content whole and without a scroll bar whenever it is as tall as the
// content (contentHeight()), and a vertical scroll bar only when it is
// shorter (a screen too short for the window). The choice is made afresh from
// the full width at every resize and at fit(), so a scroll bar shown once (for
// a passing size a window manager gave, say) never stays because the narrower
// content it left wraps onto more lines. Horizontal scrolling is off; the
// content is resized to the area's width. Main thread only.
class FittingScrollArea : public QScrollArea {
 public:
  explicit FittingScrollArea(QWidget* parent = nullptr);

  // The height the content needs at `width`, the area's whole width, after
  // bringing the content's layout and its widgets' size hints up to date
  // (rows added or shown while hidden leave them stale until the next layout
  // pass, which would otherwise come only after showing).
  int contentHeight(int width) const;

  // Chooses the scroll bar for the current size and content.
  void fit();

 protected:
  bool event(QEvent* event) override;
};

}  // namespace zarnivel::ui
