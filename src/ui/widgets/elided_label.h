#pragma once

#include <QLabel>
#include <QString>

namespace zarnivel::ui {

// A one-line plain-text label that, when narrower than its text, draws the text
// cut with "…" at its end (by default) or at its start (a path whose folder
// name must stay visible). text() and the accessible name stay the whole text;
// the label asks for no width of its own, so a layout gives it what is left.
// Control characters (line breaks, tabs) are shown as spaces. Main thread only.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

  void setFullText(const QString& text);
  // The text as drawn at the label's current width.
  QString elidedText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
};

}  // namespace zarnivel::ui
