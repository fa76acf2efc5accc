#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;

namespace zarnivel::ui {

// One labelled gauge: a period's cost, and when its limit is known the used
// fraction of that limit (1.0 is the whole limit).
struct Meter {
  std::string title;
  std::optional<double> pct;
  double cost = 0;
  std::string sub;
};

// The bar's tint for a used fraction: red from 0.9, orange from 0.7, otherwise
// the palette's accent colour (its highlight). Not a number gives the accent.
QColor meterTint(double pct, const QPalette& palette);

// The fraction a gauge shows: `pct` when it is a finite number, else absent (an
// infinite or undefined fraction is shown like an uncalibrated one).
std::optional<double> shownFraction(const Meter& meter);

// The gauge's figure: the cost as money without a shown fraction, otherwise the
// fraction as a whole percentage rounded half away from zero ("71%" for 0.706).
QString meterFigure(const Meter& meter);

// Shows one Meter: the title and the figure on one line, a bar filled to the
// fraction (capped at 1, tinted by meterTint) only when one is shown, and the
// explanatory line.
// Children carry the object names "title", "figure", "bar" and "sub". Main
// thread only; keeps no reference to the Meter it was given.
class MeterView : public QWidget {
  Q_OBJECT

 public:
  explicit MeterView(QWidget* parent = nullptr);

  // Shows `meter`; cheap when nothing changed.
  void setMeter(const Meter& meter);

  // The bar's scale: a full bar has this value.
  static constexpr int kBarMaximum = 1000;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColours();

  QLabel* title_;
  QLabel* figure_;
  QProgressBar* bar_;
  QLabel* sub_;
  double tintPct_ = 0;
};

}  // namespace zarnivel::ui
