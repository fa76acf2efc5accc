#include "ui/panel/menu_panel.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/figures/figure_text.h"
#include "core/platform/calendar.h"
#include "core/records/money.h"
#include "core/report/empty_state.h"
#include "ui/adapters/window_opener.h"
#include "ui/panel/meter.h"
#include "ui/panel/panel_placement.h"
#include "ui/panel/panel_section.h"
#include "ui/panel/pointer_presses.h"
#include "ui/widgets/fitting_scroll_area.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/text_colours.h"

namespace zarnivel::ui {
namespace {

constexpr int kInset = 14;              // around the content, from the window's edge
constexpr int kEdge = 1;                // the outline drawn around the panel
constexpr int kSpacing = 12;            // between the panel's elements
constexpr int kAnchorGap = 4;           // between the anchor and the panel's edge
constexpr size_t kListLength = 5;       // rows per list
constexpr qint64 kReopenGuardMs = 400;  // a click's press to its release and the host's call

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

QLabel* plainLabel(QWidget* parent, const char* name, const QFont& f) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setFont(f);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("divider"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  return line;
}

QPushButton* button(QWidget* parent, const char* name, const QString& label) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(ui::font(TextStyle::Subheadline));  // the small control size
  b->setAutoDefault(true);                       // Return presses the focused button
  return b;
}

bool budgetUsable(const std::optional<double>& budget) {
  return budget && *budget > 0;
}

}  // namespace

MenuPanel::MenuPanel(Store& store, WindowOpener& opener, std::function<void()> quit,
                     QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      store_(store),
      opener_(opener),
      quit_(std::move(quit)) {
  setObjectName(QStringLiteral("menuPanel"));
  setWindowTitle(QStringLiteral("Zarnivel"));
  setAccessibleName(QStringLiteral("Zarnivel"));
  setAttribute(Qt::WA_QuitOnClose, false);
  setFocusPolicy(Qt::ClickFocus);
  presses_ = new PointerPresses(
      [this](QPoint at) {
        if (!isVisible() || !isDropDown() || frameGeometry().contains(at)) return;
        closedByPress_.start();
        close();
      },
      this);
  buildWidgets();
  applyColours();
  // Styles, sizes, the native window and the glyphs are settled now, at
  // start-up, rather than at the first click.
  ensurePolished();
  fitHeight();
  create();
  QPixmap scratch(size());
  render(&scratch);
  subscription_ = store_.subscribe([this] { storeChanged(); });
}

MenuPanel::~MenuPanel() {
  store_.unsubscribe(subscription_);
}

void MenuPanel::buildWidgets() {
  setFixedWidth(kWidth);
  // The content scrolls only on a screen too short for it.
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(kEdge, kEdge, kEdge, kEdge);
  frame->setSpacing(0);
  scroll_ = new FittingScrollArea(this);
  scroll_->setObjectName(QStringLiteral("scroll"));
  frame->addWidget(scroll_);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("content"));
  auto* column = new QVBoxLayout(content_);
  const int inset = kInset - kEdge;
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(kSpacing);

  // 1. Header.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(8);
  auto* name = plainLabel(content_, "header.title", ui::font(TextStyle::Headline));
  name->setText(QStringLiteral("Zarnivel"));
  scanning_ = new QProgressBar(content_);
  scanning_->setObjectName(QStringLiteral("header.scanning"));
  scanning_->setAccessibleName(QStringLiteral("Scanning"));
  scanning_->setRange(0, 0);
  scanning_->setTextVisible(false);
  scanning_->setFixedSize(48, 6);
  scanning_->hide();
  today_ =
      plainLabel(content_, "header.today", withTabularDigits(ui::font(TextStyle::Subheadline)));
  header->addWidget(name, 0, Qt::AlignVCenter);
  header->addStretch(1);
  header->addWidget(scanning_, 0, Qt::AlignVCenter);
  header->addWidget(today_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // 2, 3. Gauges.
  windowMeter_ = new MeterView(content_);
  windowMeter_->setObjectName(QStringLiteral("meter.window"));
  weekMeter_ = new MeterView(content_);
  weekMeter_->setObjectName(QStringLiteral("meter.week"));
  column->addWidget(windowMeter_);
  column->addWidget(weekMeter_);

  // 4. Calibration hint: a link that opens the settings behind the panel.
  hint_ = new QPushButton(QStringLiteral("Show limits as %: calibrate with /usage…"), content_);
  hint_->setObjectName(QStringLiteral("calibrationHint"));
  hint_->setFont(ui::font(TextStyle::Caption));
  hint_->setFlat(true);
  hint_->setAutoDefault(true);
  hint_->setCursor(Qt::PointingHandCursor);
  hint_->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0; margin: 0; text-align: left;"
                     " background: transparent; color: palette(link); }"
                     "QPushButton:hover, QPushButton:focus { text-decoration: underline; }"));
  hint_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(hint_, &QPushButton::clicked, this,
          [this] { opener_.openWindow(QStringLiteral("settings"), false); });
  column->addWidget(hint_, 0, Qt::AlignLeft);

  // 5. Divider.
  dividers_[0] = divider(content_);
  column->addWidget(dividers_[0]);

  // 6, 7. Lists, or the one line that says why there is nothing to list.
  emptyState_ = plainLabel(content_, "emptyState", ui::font(TextStyle::Callout));
  emptyState_->setWordWrap(true);
  emptyState_->hide();
  column->addWidget(emptyState_);
  prompts_ = new PanelSection(QStringLiteral("Most expensive prompts this week"), content_);
  prompts_->setObjectName(QStringLiteral("section.prompts"));
  clients_ = new PanelSection(QStringLiteral("By client this month"), content_);
  clients_->setObjectName(QStringLiteral("section.clients"));
  column->addWidget(prompts_);
  column->addWidget(clients_);

  // 8. What-if line.
  whatIf_ = plainLabel(content_, "whatIf", ui::font(TextStyle::Caption));
  whatIf_->setWordWrap(true);
  whatIf_->hide();
  column->addWidget(whatIf_);

  // 9. Divider.
  dividers_[1] = divider(content_);
  column->addWidget(dividers_[1]);

  // 10. Buttons.
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  auto* clientsButton = button(content_, "clientsButton", QStringLiteral("Clients && export"));
  auto* settingsButton = button(content_, "settingsButton", QStringLiteral("Settings"));
  auto* quitButton = button(content_, "quitButton", QStringLiteral("Quit"));
  connect(clientsButton, &QPushButton::clicked, this,
          [this] { openAndActivate(QStringLiteral("clients")); });
  connect(settingsButton, &QPushButton::clicked, this,
          [this] { openAndActivate(QStringLiteral("settings")); });
  connect(quitButton, &QPushButton::clicked, this, [this] {
    if (quit_) quit_();
  });
  buttons->addWidget(clientsButton, 0, Qt::AlignVCenter);
  buttons->addWidget(settingsButton, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  buttons->addWidget(quitButton, 0, Qt::AlignVCenter);
  column->addLayout(buttons);

  // 11. Footnote.
  footnote_ = plainLabel(content_, "footnote", ui::font(TextStyle::Caption2));
  footnote_->setWordWrap(true);
  footnote_->setText(QStringLiteral(
      "Costs at Anthropic API list prices. On a Pro/Max plan this is the value you used, not a "
      "bill. Counted from local logs, each message once."));
  column->addWidget(footnote_);

  scroll_->setWidget(content_);
}

void MenuPanel::applyColours() {
  const QPalette& own = palette();
  QPalette link = hint_->palette();
  link.setColor(QPalette::Link, linkText(own));
  hint_->setPalette(link);
  setTextColour(whatIf_, secondaryText(own));
  setTextColour(emptyState_, secondaryText(own));
  setTextColour(footnote_, tertiaryText(own));
  QColor line = own.color(QPalette::Active, QPalette::WindowText);
  line.setAlphaF(0.16f);
  for (QWidget* d : dividers_)
    setTextColour(d, line);
}

void MenuPanel::storeChanged() {
  dirty_ = true;
  if (!isVisible() || rebuildPending_) return;
  // Signals of one event loop turn (a refresh sets several fields) lead to one
  // rebuild; it is dropped with the panel if the panel goes first.
  rebuildPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        rebuildPending_ = false;
        if (isVisible() && dirty_) rebuild();
      },
      Qt::QueuedConnection);
}

void MenuPanel::rebuild() {
  dirty_ = false;
  const Figures& f = store_.figures();
  const LocalCalendar& calendar = store_.environment().calendar;

  today_->setText(QStringLiteral("Today ") + text(money(f.todayCost)));
  scanning_->setVisible(f.scanning);

  windowMeter_->setMeter(
      {"5-hour window", f.windowFraction, f.windowCost, windowLine(f, calendar)});
  weekMeter_->setMeter({"This week", f.weekFraction, f.weekCost, weekLine(f, calendar)});

  // While Claude Code's readings calibrate, there is nothing to type.
  hint_->setVisible(f.limits.empty() &&
                    (!budgetUsable(f.windowBudget) || !budgetUsable(f.weekBudget)));

  // The lists. Nothing at all to show (once the first scan has ended): one
  // line naming where logs were looked for, in their place.
  const bool firstScan = f.scanning && f.scanTime == kDistantPast;
  const QString empty = firstScan ? QString() : text(emptyStateLine(store_));
  emptyState_->setText(empty);
  emptyState_->setVisible(!empty.isEmpty());
  prompts_->setVisible(empty.isEmpty());
  clients_->setVisible(empty.isEmpty());
  std::vector<PanelSection::Entry> rows;
  for (const FigureRow& row : f.topPrompts)
    rows.push_back({text(row.name), row.cost});
  prompts_->setRows(rows);
  rows.clear();
  for (const FigureRow& row : f.monthClients)
    rows.push_back({text(row.name), row.cost});
  clients_->setRows(rows);

  // The what-if line.
  if (f.whatIf && f.weekCost > 0) {
    whatIf_->setText(text(whatIfLine(f)));
    whatIf_->show();
  } else {
    whatIf_->hide();
  }

  fitHeight();
}

void MenuPanel::fitHeight() {
  int height = 2 * kEdge + scroll_->contentHeight(kWidth - 2 * kEdge);
  if (anchored_ || isVisible()) {
    // Never taller than the screen it is on; the content scrolls then.
    QRect area = anchored_ ? workAreaAt(anchor_.center()) : QRect();
    if (area.isEmpty() && screen()) area = screen()->availableGeometry();
    if (!area.isEmpty()) height = std::min(height, area.height());
  }
  if (height != this->height() || minimumHeight() != height) {
    setFixedHeight(height);
    if (isVisible()) place();
  }
  // The panel's own layout places the scroll area at once, hidden or not, so
  // that the scroll bar is chosen for the final size before the first paint.
  layout()->invalidate();
  layout()->activate();
  scroll_->fit();
}

void MenuPanel::place() {
  if (!anchored_) return;
  const QRect area = workAreaAt(anchor_.center());
  if (area.isEmpty()) return;
  setGeometry(panelPlacement(QSize(kWidth, height()), anchor_, area, kAnchorGap));
}

void MenuPanel::showAt(QPoint anchor) {
  showAt(QRect(anchor, QSize(1, 1)));
}

void MenuPanel::showAt(const QRect& anchor) {
  // The click on the tray item that closed the panel asks for it again as it
  // ends: that click closes it, as it would close a menu.
  if (closedByPress_.isValid() && closedByPress_.elapsed() < kReopenGuardMs) return;
  anchor_ = anchor;
  anchored_ = true;
  if (dirty_ || !isVisible()) rebuild();
  fitHeight();
  place();
  show();
  raise();
  activateWindow();
  setFocus(Qt::PopupFocusReason);
}

void MenuPanel::openAndActivate(const QString& id) {
  opener_.openWindow(id, true);
  // The window comes to the front, so the drop-down goes, as it would on
  // losing activation; closing here does not depend on the window manager.
  if (isDropDown()) close();
}

bool MenuPanel::isDropDown() const {
  return windowType() == Qt::Tool;
}

void MenuPanel::keyPressEvent(QKeyEvent* event) {
  if (isDropDown() && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MenuPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    if (isActiveWindow())
      hadActivation_ = true;
    else if (hadActivation_ && isVisible() && isDropDown())
      close();  // a click outside, or another window or application came forward
  } else if (event->type() == QEvent::PaletteChange) {
    applyColours();
  }
  QWidget::changeEvent(event);
}

void MenuPanel::showEvent(QShowEvent* event) {
  if (dirty_) rebuild();  // shown by other means than showAt
  hadActivation_ = isActiveWindow();
  QWidget::showEvent(event);
  if (isDropDown()) {
    QCoreApplication::instance()->installEventFilter(this);
    presses_->start();
  }
}

void MenuPanel::hideEvent(QHideEvent* event) {
  // Figures depend on the clock too: the next showing computes them afresh.
  dirty_ = true;
  hadActivation_ = false;
  QCoreApplication::instance()->removeEventFilter(this);
  presses_->stop();
  QWidget::hideEvent(event);
}

bool MenuPanel::pressedOutside(QObject* receiver, QEvent* event) const {
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
    return false;
  auto* widget = qobject_cast<QWidget*>(receiver);
  if (!widget) return false;  // the same press reaches a widget next
  const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
  return widget->window() != this || !frameGeometry().contains(at);
}

bool MenuPanel::eventFilter(QObject* watched, QEvent* event) {
  // A press on another of the program's windows (it goes on to that window),
  // or one that reaches the panel from outside its frame.
  if (isVisible() && isDropDown() && pressedOutside(watched, event)) close();
  return QWidget::eventFilter(watched, event);
}

void MenuPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  QColor edge = palette().color(QPalette::Active, QPalette::WindowText);
  edge.setAlphaF(0.22f);
  painter.setPen(edge);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace zarnivel::ui
