#pragma once

#include <QString>
#include <QWidget>

namespace zarnivel::ui {

// One line of text that, when it does not fit, is cut at one end with an
// ellipsis (by default at its start, so the end of a path stays visible). It
// takes whatever width the layout gives it. The full text is its accessible
// name and tool tip. Main thread only.
class ElidedLabel : public QWidget {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr,
                       Qt::TextElideMode mode = Qt::ElideLeft);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  // The text as drawn at the current width.
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Qt::TextElideMode mode_;
};

}  // namespace zarnivel::ui
