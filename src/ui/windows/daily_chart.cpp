/*
 * Draws one month's daily cost per client as stacked bars, with a dollar axis, hover and keyboard
 * tooltips and an accessible description. showMonth rebuilds everything from the store: costs_
 * from dailyCostsByClient, the date texts in dates_, one bar set per client, the dollar scale and
 * the day labels. It keeps the chosen day current_ only while the month stays the same.
 * fitCategories runs on each plot-area change, decides narrow_, and through showCategories swaps
 * the every-day labels for every-other-day ones. keyPressEvent, showDay and describe share
 * current_, while applyPalette and colourBars recolour the chart on palette or style changes.
 */
#include "ui/windows/daily_chart.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLegend>
#include <QStackedBarSeries>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "core/records/money.h"
#include "core/store/grouping.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/text_colours.h"

namespace zarnivel::ui {
namespace {

// Okabe and Ito's colour-blind-safe set, without its black, in an order that
// keeps neighbours apart on light and dark backgrounds; grey for "Unassigned".
constexpr QRgb kClientColours[] = {0xE69F00, 0x56B4E9, 0x009E73, 0xD55E00,
                                   0xCC79A7, 0x0072B2, 0xF0E442};
// Grey for the set whose client is grouping::kUnassigned; colourBars gives it no place in the
// colour rotation.
constexpr QRgb kUnassignedColour = 0x9A9A9A;

QString money(double dollars) {
  return QString::fromStdString(zarnivel::money(dollars));
}

// Dollar axis bounds: whole dollars with at most five steps of 1, 2 or 5 times
// a power of ten, at least $1 high.
struct DollarScale {
  double top = 1;
  int ticks = 2;
};

// Example: highest 37 gives rough 7.4 and power 1. None of 1, 2 or 5 reaches 7.4, so the step is
// 10, the top 40 and there are 5 ticks. Highest 0.3 gives a step of 0.1, raised to 1, so top 1 and
// 2 ticks.
DollarScale dollarScale(double highest) {
  // The negated test also sends NaN to the default scale of $1 with two ticks.
  if (!(highest > 0)) return {};
  const double rough = highest / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * power;
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) {
      step = factor * power;
      break;
    }
  }
  step = std::max(step, 1.0);
  const double top = std::ceil(highest / step) * step;
  // The tick count includes both ends, so a top of 40 in steps of 10 has 5 ticks.
  return {top, static_cast<int>(std::lround(top / step)) + 1};
}

// Presents the chart to assistive technology with the chart role; its name
// and description are the widget's.
QAccessibleInterface* chartAccessible(const QString&, QObject* object) {
  if (auto* chart = dynamic_cast<DailyChart*>(object))
    return new QAccessibleWidget(chart, QAccessible::Chart);
  // Any other object gets no interface from this factory.
  return nullptr;
}

bool isDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128;
}

}  // namespace

DailyChart::DailyChart(const Store& store, QWidget* parent) : QChartView(parent), store_(store) {
  // The function-local static installs the factory once per process, however many charts are
  // built.
  static const bool accessible = [] {
    QAccessible::installFactory(chartAccessible);
    return true;
  }();
  (void)accessible;
  setObjectName(QStringLiteral("dailyChart"));
  setFocusPolicy(Qt::StrongFocus);
  setRenderHint(QPainter::Antialiasing);
  setFrameShape(QFrame::NoFrame);
  setMinimumHeight(200);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  QChart* chart = this->chart();
  chart->setBackgroundRoundness(0);
  chart->setDropShadowEnabled(false);
  chart->setMargins(QMargins(4, 4, 4, 0));
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  chart->legend()->setAlignment(Qt::AlignBottom);

  series_ = new QStackedBarSeries;
  series_->setBarWidth(0.75);
  chart->addSeries(series_);
  days_ = new QBarCategoryAxis;
  days_->setGridLineVisible(false);
  chart->addAxis(days_, Qt::AlignBottom);
  series_->attachAxis(days_);
  // Every other day's number, in place of the day axis's own labels when the
  // bars are too narrow for two digits each.
  sparseDays_ = new QCategoryAxis;
  sparseDays_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  sparseDays_->setLineVisible(false);
  sparseDays_->setGridLineVisible(false);
  sparseDays_->setVisible(false);
  chart->addAxis(sparseDays_, Qt::AlignBottom);
  dollars_ = new QValueAxis;
  dollars_->setLabelFormat(QStringLiteral("$%.0f"));
  dollars_->setTickType(QValueAxis::TicksFixed);
  // On two lines, so that it fits beside a short plot.
  dollars_->setTitleText(QStringLiteral("Cost before<br>markup"));
  dollars_->setTitleFont(ui::font(TextStyle::Caption));
  chart->addAxis(dollars_, Qt::AlignLeft);
  series_->attachAxis(dollars_);

  empty_ = new QLabel(QStringLiteral("No usage this month"), this);
  empty_->setObjectName(QStringLiteral("noUsage"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  empty_->hide();

  // Each plot-area change checks whether the day labels still fit.
  connect(chart, &QChart::plotAreaChanged, this,
          [this](const QRectF& plotArea) { fitCategories(plotArea); });
  connect(series_, &QStackedBarSeries::hovered, this, [this](bool inside, int day, QBarSet*) {
    // The index is checked against costs_ before dayFigures reads it.
    if (inside && day >= 0 && static_cast<size_t>(day) < costs_.days.size()) {
      QToolTip::showText(QCursor::pos(), dayFigures(static_cast<size_t>(day)), this);
    } else {
      QToolTip::hideText();
    }
  });

  applyPalette();
}

QSize DailyChart::sizeHint() const {
  return {560, 230};
}

void DailyChart::showMonth(Instant month) {
  const LocalCalendar& calendar = store_.environment().calendar;
  const Instant start = calendar.startOfMonth(month);
  // A different month clears the chosen day; the same month keeps it unless the month now has
  // fewer days.
  if (start != monthStart_) current_ = -1;
  monthStart_ = start;
  costs_ = dailyCostsByClient(store_.records(), store_.settings().clientRules, start,
                              store_.environment().clock.now(), calendar);
  if (current_ >= static_cast<int>(costs_.days.size())) current_ = -1;

  dates_.clear();
  dates_.reserve(costs_.days.size());
  for (const DailyCosts::Day& day : costs_.days)
    dates_.push_back(QString::fromStdString(calendar.fullDate(day.start)));

  series_->clear();
  QList<QBarSet*> sets;
  double highest = 0;
  for (const DailyCosts::Client& client : costs_.clients) {
    auto* set = new QBarSet(QString::fromStdString(client.name));
    QList<qreal> values(client.perDay.begin(), client.perDay.end());
    set->append(values);
    sets.append(set);
  }
  // highest is the tallest stacked total, not the largest single client's cost.
  for (size_t day = 0; day < costs_.days.size(); ++day)
    highest = std::max(highest, costs_.dayTotal(day));
  series_->append(sets);
  colourBars();

  const DollarScale scale = dollarScale(highest);
  dollars_->setRange(0, scale.top);
  dollars_->setTickCount(scale.ticks);
  showCategories();
  // Called directly because plotAreaChanged may not fire when the new month leaves the plot area
  // as it was.
  fitCategories(chart()->plotArea());

  setAccessibleName(
      QStringLiteral("Daily cost, %1").arg(QString::fromStdString(calendar.monthAndYear(start))));
  empty_->setVisible(costs_.clients.empty());
  chart()->legend()->setVisible(!costs_.clients.empty());
  showDay(current_);
}

// Every day's number under its bar, or every other one when the bars are too
// narrow for them.
void DailyChart::showCategories() {
  QStringList labels;
  for (size_t day = 0; day < costs_.days.size(); ++day) {
    const int number = costs_.days[day].number;
    // A day whose number is not positive is labelled by its position, index + 1.
    labels.append(QString::number(number > 0 ? number : static_cast<int>(day) + 1));
  }
  // Rebuilds the axis only when the labels changed.
  if (days_->categories() != labels) {
    days_->clear();
    days_->append(labels);
  }
  days_->setLabelsVisible(!narrow_);
  sparseDays_->setVisible(narrow_);
  if (!narrow_) return;
  // Clears the previous labels before adding the new ones.
  for (const QString& label : sparseDays_->categoriesLabels())
    sparseDays_->remove(label);
  sparseDays_->setStartValue(-0.5);
  for (qsizetype day = 0; day < labels.size(); day += 2)
    sparseDays_->append(labels[day], static_cast<qreal>(day));
  // The range -0.5 to n - 0.5 lines each label up with its bar. For 31 days, labels sit at 0, 2,
  // …, 30 and the range is -0.5 to 30.5.
  sparseDays_->setRange(-0.5, static_cast<qreal>(labels.size()) - 0.5);
}

void DailyChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  // The "No usage this month" label covers the whole view.
  empty_->setGeometry(rect());
}

// A day number needs the width of "30" and room on either side, or the axis
// cuts it short.
void DailyChart::fitCategories(const QRectF& plotArea) {
  if (costs_.days.empty()) return;
  const QFontMetricsF metrics(days_->labelsFont());
  // If "30" is 14 px wide, each day needs 26 px: a 400 px plot over 31 days gives 12.9 px per day,
  // so the labels turn sparse.
  const bool narrow = plotArea.width() / static_cast<double>(costs_.days.size()) <
                      metrics.horizontalAdvance(QStringLiteral("30")) + 12;
  if (narrow != narrow_) {
    narrow_ = narrow;
    showCategories();
  }
}

void DailyChart::keyPressEvent(QKeyEvent* event) {
  const int count = static_cast<int>(costs_.days.size());
  if (count == 0) {
    QChartView::keyPressEvent(event);
    return;
  }
  // Without a chosen day, the first arrow chooses today (or the month's last
  // begun day, or its first).
  int from = current_;
  if (from < 0) {
    from = 0;
    for (int day = 0; day < count; ++day)
      if (costs_.days[static_cast<size_t>(day)].begun) from = day;
  }
  int to = -1;
  switch (event->key()) {
    case Qt::Key_Left:
      // The first arrow only selects from; later arrows move one day, stopping at either end.
      to = current_ < 0 ? from : std::max(0, from - 1);
      break;
    case Qt::Key_Right:
      to = current_ < 0 ? from : std::min(count - 1, from + 1);
      break;
    case Qt::Key_Home:
      to = 0;
      break;
    case Qt::Key_End:
      to = count - 1;
      break;
    default:
      QChartView::keyPressEvent(event);
      return;
  }
  showDay(to);
  event->accept();
}

void DailyChart::focusOutEvent(QFocusEvent* event) {
  // The keyboard tooltip from showDay would otherwise stay on screen after the chart loses focus.
  QToolTip::hideText();
  QChartView::focusOutEvent(event);
}

void DailyChart::changeEvent(QEvent* event) {
  QChartView::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    applyPalette();
  }
}

// Marks the day's bars, shows its figures beside them and describes them; -1
// marks nothing and describes the month.
void DailyChart::showDay(int day) {
  current_ = day;
  for (QBarSet* set : series_->barSets()) {
    set->deselectAllBars();
    // Each client's set selects the same day, so the whole stacked bar takes the selected colour.
    if (day >= 0) set->selectBar(day);
  }
  describe();
  // The tooltip shows only when the chart has focus, which is the keyboard path; hovering shows
  // its own tooltip.
  if (day < 0 || !hasFocus()) return;
  const size_t d = static_cast<size_t>(day);
  // The tooltip is placed at the top of the day's stacked bar, mapped from chart values to the
  // screen.
  const QPointF top = chart()->mapToPosition(QPointF(day, costs_.dayTotal(d)), series_);
  QToolTip::showText(mapToGlobal(mapFromScene(chart()->mapToScene(top))), dayFigures(d), this);
}

void DailyChart::describe() {
  QString description;
  if (current_ >= 0) {
    description = dayFigures(static_cast<size_t>(current_));
    description.replace(QLatin1Char('\n'), QStringLiteral("; "));
  } else if (costs_.clients.empty()) {
    description = empty_->text();
  } else if (const std::optional<size_t> busiest = costs_.busiestDay()) {
    description = QStringLiteral("Busiest day: %1, %2")
                      .arg(dates_[*busiest], money(costs_.dayTotal(*busiest)));
  } else {
    description = QStringLiteral("No cost this month");
  }
  setAccessibleDescription(description);
}

// "Tuesday, December 9, 2025", then one line per client with a cost that day,
// then the total.
QString DailyChart::dayFigures(size_t day) const {
  QString text = dates_[day];
  // A day that has not begun yet shows only its date and "Not yet".
  if (!costs_.days[day].begun) return text + QStringLiteral("\nNot yet");
  bool any = false;
  for (const DailyCosts::Client& client : costs_.clients) {
    // Clients with no cost that day are left out; if none has a cost, the day shows "No usage".
    if (client.perDay[day] == 0) continue;
    text += QStringLiteral("\n%1: %2")
                .arg(QString::fromStdString(client.name), money(client.perDay[day]));
    any = true;
  }
  if (!any) return text + QStringLiteral("\nNo usage");
  return text + QStringLiteral("\nTotal: %1").arg(money(costs_.dayTotal(day)));
}

void DailyChart::colourBars() {
  const QPalette& p = palette();
  const bool dark = isDark(p);
  const QList<QBarSet*> sets = series_->barSets();
  size_t next = 0;
  for (qsizetype i = 0; i < sets.size(); ++i) {
    // Bar sets are in costs_.clients order, as showMonth built them, so index i names set i's
    // client.
    const bool unassigned = costs_.clients[static_cast<size_t>(i)].name == grouping::kUnassigned;
    const QColor colour(unassigned ? kUnassignedColour
                                   : kClientColours[next++ % std::size(kClientColours)]);
    sets[i]->setColor(colour);
    // A border in the window colour separates the stacked segments.
    sets[i]->setBorderColor(p.color(QPalette::Window));
    // A selected bar turns lighter on a dark background and darker on a light one, so it stands
    // out either way.
    sets[i]->setSelectedColor(dark ? colour.lighter(150) : colour.darker(150));
  }
}

void DailyChart::applyPalette() {
  const QPalette& p = palette();
  const QColor window = p.color(QPalette::Window);
  const QColor text = p.color(QPalette::WindowText);
  QColor grid = text;
  // Axis lines and grid use the text colour at 15 % opacity, so they stay faint in both light and
  // dark palettes.
  grid.setAlphaF(0.15);
  QChart* c = chart();
  c->setBackgroundBrush(window);
  c->setBackgroundPen(Qt::NoPen);
  c->setPlotAreaBackgroundVisible(false);
  c->setTitleBrush(text);
  c->legend()->setLabelColor(text);
  for (QAbstractAxis* axis :
       {static_cast<QAbstractAxis*>(days_), static_cast<QAbstractAxis*>(sparseDays_),
        static_cast<QAbstractAxis*>(dollars_)}) {
    axis->setLabelsColor(text);
    axis->setTitleBrush(secondaryText(p));
    axis->setLinePenColor(grid);
    axis->setGridLineColor(grid);
  }
  // The view behind the chart gets the same window colour, so no other colour shows around it.
  setBackgroundBrush(window);
  colourBars();
}

}  // namespace zarnivel::ui
