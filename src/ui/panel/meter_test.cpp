/*
 * Checks the figure text across edge-case fractions, then drives one MeterView through successive
 * setMeter calls to check the bar's visibility, value and tint.
 */
#include "ui/panel/meter.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <limits>
#include <optional>

#include "ui/qstring_printer.h"

namespace zarnivel::ui {
namespace {

// A null expected string means only the figure's shape is checked, not its exact text.
TEST(MeterFigure, MoneyWithoutAFractionElseAWholePercentage) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> pct;
    double cost;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, 9.996, "$10.00"},
      {std::nullopt, 12.4, "$12"},
      {0.0, 3, "0%"},
      {0.125, 3, "13%"},  // an exact half goes away from zero, not to even
      {0.706, 3, "71%"},
      {-0.001, 3, "0%"},  // never "-0%"
      {12.5, 3, "1250%"},
      {1e300, 3, nullptr},   // huge: digits, no overflow
      {kInf, 4.5, "$4.50"},  // no finite fraction: shown like no calibration
      {std::numeric_limits<double>::quiet_NaN(), 4.5, "$4.50"},
  };
  for (const Case& c : cases) {
    const QString figure = meterFigure({"t", c.pct, c.cost, ""});
    // The produced figure is attached to any failure, so the failing case can be identified.
    SCOPED_TRACE(figure.toStdString());
    if (c.expected)
      EXPECT_EQ(figure, c.expected);
    else
      EXPECT_TRUE(figure.endsWith('%') && figure.size() > 300);
  }
}

TEST(MeterView, BarOnlyForAFiniteFractionAndItsTintFollowsTheValue) {
  MeterView view;
  auto* bar = view.findChild<QProgressBar*>("bar");
  view.setMeter({"This week", 0.95, 95, "Resets soon"});
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(bar->value(), 950);
  // 0.95 is past the 0.9 threshold, so the bar must carry the red tint that meterTint picks.
  EXPECT_EQ(bar->palette().color(QPalette::Highlight), meterTint(0.95, view.palette()));
  EXPECT_EQ(view.findChild<QLabel*>("sub")->text(), "Resets soon");

  // 0.2 is below both thresholds, which proves the tint is recomputed back to the accent colour
  // when the value drops.
  view.setMeter({"This week", 0.2, 20, ""});
  EXPECT_EQ(bar->palette().color(QPalette::Highlight),
            view.palette().color(QPalette::Active, QPalette::Highlight));

  // Infinity hides the bar just as a missing fraction does, and the figure then falls back to the
  // cost as money.
  view.setMeter({"This week", std::numeric_limits<double>::infinity(), 20, ""});
  EXPECT_TRUE(bar->isHidden());
  view.setMeter({"This week", std::nullopt, 20, ""});
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(view.findChild<QLabel*>("figure")->text(), "$20");
}

}  // namespace
}  // namespace zarnivel::ui
