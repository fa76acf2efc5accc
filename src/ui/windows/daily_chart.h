#pragma once

#include <QChartView>
#include <QString>
#include <vector>

#include "core/platform/instant.h"
#include "core/store/daily_costs.h"
#include "core/store/store.h"

class QBarCategoryAxis;
class QCategoryAxis;
class QLabel;
class QStackedBarSeries;
class QValueAxis;

namespace zarnivel::ui {

// The Clients window's chart of one month: a stacked bar per local day, one
// bar set per client in the Clients section's order ("Unassigned" last), in
// cost before markup. The figures come from dailyCostsByClient(); the chart
// only shows them. Hovering a bar shows the day's date, each client's cost and
// the day's total; a month without records shows "No usage this month".
//
// For keyboard and screen-reader users the view takes focus: its accessible
// name is "Daily cost, <month and year>" and its accessible description names
// the busiest day and its total; the left and right arrow keys (Home and End
// too) move from day to day, marking the day's bars and describing the day's
// figures instead.
//
// Main thread only. Reads the store (which must outlive the chart) when told
// to show a month, never by itself. Colours follow the widget's palette.
class DailyChart : public QChartView {
 public:
  explicit DailyChart(const Store& store, QWidget* parent = nullptr);

  // Shows the month containing `month` as the store has it now. A day moved
  // to with the keyboard stays chosen while the month stays the same.
  void showMonth(Instant month);

  // The day moved to with the keyboard (0 = the month's first), or -1.
  int currentDay() const { return current_; }

  QSize sizeHint() const override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showDay(int day);
  void describe();
  QString dayFigures(size_t day) const;
  void showCategories();
  void fitCategories(const QRectF& plotArea);
  void applyPalette();
  void colourBars();

  const Store& store_;
  DailyCosts costs_;
  Instant monthStart_ = 0;
  std::vector<QString> dates_;  // the full date of each day
  int current_ = -1;
  bool narrow_ = false;

  QStackedBarSeries* series_;
  QBarCategoryAxis* days_;
  QCategoryAxis* sparseDays_;
  QValueAxis* dollars_;
  QLabel* empty_;
};

}  // namespace zarnivel::ui
