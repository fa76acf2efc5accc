/*
 * Turns a Meter record into a small gauge widget. The free functions decide which fraction is
 * shown, what text the headline figure gets and which tint the bar uses. MeterView lays out the
 * title, figure, bar and explanatory line, and refreshes them from setMeter. setMeter goes through
 * shownFraction, so a missing, infinite or NaN fraction hides the bar and shows the cost as money.
 * The last shown fraction is kept in tintPct_, and applyColours reapplies the tint when that
 * fraction changes and when the widget's palette changes.
 */
#include "ui/panel/meter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/figures/figure_text.h"
#include "core/records/money.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/text_colours.h"

namespace zarnivel::ui {
namespace {

// Fixed levels of the gauge's colours; they do not follow the alert levels.
constexpr double kRedFrom = 0.9;
constexpr double kOrangeFrom = 0.7;

// Plain text format keeps a title or sub line from being read as rich text. The object name lets
// findChild locate the child by name.
QLabel* plainLabel(QWidget* parent, const char* name, TextStyle style) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setFont(font(style));
  return label;
}

}  // namespace

QColor meterTint(double pct, const QPalette& palette) {
  // The comparisons use >=, so exactly 0.9 is already red and 0.75 takes the orange branch. A NaN
  // fails both comparisons and falls through to the highlight colour.
  if (pct >= kRedFrom) return QColor(230, 57, 50);
  if (pct >= kOrangeFrom) return QColor(243, 140, 20);
  return palette.color(QPalette::Active, QPalette::Highlight);
}

std::optional<double> shownFraction(const Meter& meter) {
  // isfinite rejects both infinity and NaN, so 0.95 passes through unchanged while an infinite
  // fraction becomes nullopt.
  if (meter.pct && std::isfinite(*meter.pct)) return meter.pct;
  return std::nullopt;
}

QString meterFigure(const Meter& meter) {
  const std::optional<double> pct = shownFraction(meter);
  if (!pct) return QString::fromStdString(money(meter.cost));
  return QString::fromStdString(gaugePercentText(*pct));
}

MeterView::MeterView(QWidget* parent) : QWidget(parent) {
  title_ = plainLabel(this, "title", TextStyle::Caption);
  figure_ = plainLabel(this, "figure", TextStyle::Headline);
  // Replaces the Headline font that plainLabel set with its withTabularDigits variant.
  figure_->setFont(withTabularDigits(ui::font(TextStyle::Headline)));
  figure_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  sub_ = plainLabel(this, "sub", TextStyle::Caption2);
  sub_->setWordWrap(true);

  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("bar"));
  bar_->setRange(0, kBarMaximum);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  // The bar stays hidden until setMeter receives a finite fraction.
  bar_->hide();

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(8);
  top->addWidget(title_, 0, Qt::AlignVCenter);
  top->addStretch(1);
  top->addWidget(figure_, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addLayout(top);
  column->addWidget(bar_);
  column->addWidget(sub_);

  // tintPct_ starts at 0, so the bar begins with the palette's highlight colour.
  applyColours();
}

void MeterView::setMeter(const Meter& meter) {
  const QString title = QString::fromStdString(meter.title);
  // Each label is compared before it is set, which keeps repeated identical meters cheap. The
  // bar's accessible name follows the title.
  if (title_->text() != title) {
    title_->setText(title);
    bar_->setAccessibleName(title);
  }
  const QString figure = meterFigure(meter);
  if (figure_->text() != figure) figure_->setText(figure);
  const QString sub = QString::fromStdString(meter.sub);
  if (sub_->text() != sub) sub_->setText(sub);
  setAccessibleName(title);
  // Gives, for example, "95%, Resets soon".
  setAccessibleDescription(figure + QStringLiteral(", ") + sub);

  const std::optional<double> shown = shownFraction(meter);
  if (!shown) {
    bar_->hide();
    return;
  }
  const double pct = *shown;
  // Anything beyond the limit fills the whole bar.
  bar_->setValue(static_cast<int>(std::lround(std::clamp(pct, 0.0, 1.0) * kBarMaximum)));
  // Recolouring happens only when the exact fraction differs from the one last tinted.
  if (pct != tintPct_) {
    tintPct_ = pct;
    applyColours();
  }
  bar_->show();
}

void MeterView::changeEvent(QEvent* event) {
  // The secondary text colour and the bar tint are rebuilt from the new palette before the base
  // class handles the event.
  if (event->type() == QEvent::PaletteChange) applyColours();
  QWidget::changeEvent(event);
}

void MeterView::applyColours() {
  const QPalette& own = palette();
  setTextColour(title_, secondaryText(own));
  setTextColour(sub_, secondaryText(own));
  // Starts from the bar's own palette and overrides Highlight in all three colour groups, so the
  // tint holds whether the window is active, inactive or disabled.
  QPalette barPalette = bar_->palette();
  const QColor tint = meterTint(tintPct_, own);
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    barPalette.setColor(group, QPalette::Highlight, tint);
  bar_->setPalette(barPalette);
}

}  // namespace zarnivel::ui
