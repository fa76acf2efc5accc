#include "ui/windows/settings_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/figures/figure_text.h"
#include "core/limits/limits_text.h"
#include "core/platform/autostart.h"
#include "core/platform/executables.h"
#include "ui/widgets/appearance.h"
#include "ui/widgets/fitting_scroll_area.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/grouped_box.h"
#include "ui/widgets/text_colours.h"
#include "ui/widgets/work_area.h"
#include "ui/windows/percent_text.h"
#include "ui/windows/share_section.h"

namespace zarnivel::ui {
namespace {

constexpr int kWidth = 480;
// Narrow enough for any screen, wide enough that no row's controls overlap.
constexpr int kMinimumWidth = 420;
constexpr int kMinimumHeight = 240;
constexpr int kMargin = 20;
constexpr int kFieldWidth = 120;
constexpr int kRowVerticalMargin = 5;

struct Segment {
  const char* title;
  const char* value;  // stored in menuShows
};
constexpr std::array<Segment, 3> kSegments{{
    {"Today's cost", "today"},
    {"5-hour window", "window"},
    {"This week", "week"},
}};

QString hourText(int64_t hour) {
  return QStringLiteral("At %1:00").arg(hour);
}

// A wrapping text row in the callout font.
QLabel* calloutText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(ui::font(TextStyle::Callout));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A row with a label at its start and `field` at its end; the label names
// the field for keyboard and assistive use.
QLabel* labelledRow(GroupedBox* box, const QString& title, QWidget* field) {
  QWidget* row = box->addRowWidget();
  auto* label = new QLabel(title, row);
  label->setBuddy(field);
  field->setParent(row);
  auto* layout = static_cast<QHBoxLayout*>(row->layout());
  layout->addWidget(label);
  layout->addStretch(1);
  layout->addWidget(field);
  return label;
}

}  // namespace

QString privacyText(const std::string& ledgerPath, const std::string& home) {
  QString text = QStringLiteral(
      "Zarnivel only reads Claude Code's log files on this computer (~/.claude/projects) and "
      "the usage percentages Claude Code caches on this computer (nothing else of "
      "~/.claude.json). It never asks for your Claude login, cookies or tokens and sends "
      "nothing anywhere.");
  if (ledgerPath.empty()) return text;
  QString where = QString::fromStdString(ledgerPath);
  const QString homeFolder = QString::fromStdString(home);
  if (!homeFolder.isEmpty() && where.startsWith(homeFolder + QLatin1Char('/')))
    where = QLatin1Char('~') + where.mid(homeFolder.size());
  return text + QStringLiteral(
                    " It keeps its own record of costs (no prompt text) in %1, so your usage "
                    "still counts after Claude Code deletes old logs.")
                    .arg(where);
}

SettingsWindow::SettingsWindow(Store& store, QWidget* parent) : QWidget(parent), store_(store) {
  setWindowTitle(QStringLiteral("Zarnivel settings"));
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new FittingScrollArea(this);
  outer->addWidget(scroll_);
  auto* form = new QWidget(scroll_);
  auto* sections = new QVBoxLayout(form);
  sections->setContentsMargins(kMargin, kMargin - 4, kMargin, kMargin - 6);
  sections->setSpacing(5);
  auto section = [&](const QString& title) {
    if (sections->count() > 0) sections->addSpacing(10);
    sections->addWidget(makeSectionTitle(title, form));
    auto* box = new GroupedBox(form, kRowVerticalMargin);
    box->setAccessibleName(title);
    sections->addWidget(box);
    return box;
  };

  // Calibration.
  GroupedBox* limits = section(QStringLiteral("Show limits as a percentage"));
  QLabel* help = calloutText(
      QStringLiteral("Anthropic doesn't publish exact plan limits. Type /usage in Claude Code, "
                     "then enter the two percentages it shows. Zarnivel works out your limits "
                     "from that and your logs. Do this again any time the numbers drift."),
      limits);
  makeSecondary(help);
  limits->addRow(help);
  // Claude Code's own figures, when it has given some: where they come from,
  // how old they are, and whether they set the budgets.
  limitsSource_ = calloutText(QString(), limits);
  limitsSource_->setObjectName(QStringLiteral("limitsSource"));
  limits->addRow(limitsSource_);
  QWidget* automaticRow = limits->addRowWidget();
  automatic_ =
      new QCheckBox(QStringLiteral("Calibrate automatically from Claude Code"), automaticRow);
  automatic_->setObjectName(QStringLiteral("calibrateAutomatically"));
  auto* automaticLayout = static_cast<QHBoxLayout*>(automaticRow->layout());
  automaticLayout->addWidget(automatic_);
  automaticLayout->addStretch(1);
  windowPercent_ = new QLineEdit;
  windowPercent_->setObjectName(QStringLiteral("windowPercent"));
  windowPercent_->setFixedWidth(kFieldWidth);
  labelledRow(limits, QStringLiteral("Current session (5-hour) %"), windowPercent_);
  weekPercent_ = new QLineEdit;
  weekPercent_->setObjectName(QStringLiteral("weekPercent"));
  weekPercent_->setFixedWidth(kFieldWidth);
  labelledRow(limits, QStringLiteral("Current week %"), weekPercent_);
  QWidget* calibrateRow = limits->addRowWidget();
  calibrate_ = new QPushButton(QStringLiteral("Calibrate"), calibrateRow);
  calibrate_->setObjectName(QStringLiteral("calibrate"));
  saved_ = new QLabel(QStringLiteral("Saved"), calibrateRow);
  saved_->setObjectName(QStringLiteral("saved"));
  makeSuccess(saved_);
  saved_->hide();
  auto* calibrateLayout = static_cast<QHBoxLayout*>(calibrateRow->layout());
  calibrateLayout->addWidget(calibrate_);
  calibrateLayout->addSpacing(4);
  calibrateLayout->addWidget(saved_);
  calibrateLayout->addStretch(1);

  // Weekly reset.
  GroupedBox* reset = section(QStringLiteral("Weekly reset"));
  weekday_ = new QComboBox;
  weekday_->setObjectName(QStringLiteral("resetWeekday"));
  weekday_->addItem(QStringLiteral("Rolling 7 days"), 0);
  const LocalCalendar& calendar = store_.environment().calendar;
  for (int weekday = 1; weekday <= 7; ++weekday)
    weekday_->addItem(QString::fromStdString(calendar.weekdayName(weekday)), weekday);
  labelledRow(reset, QStringLiteral("Resets on"), weekday_);
  hour_ = new QSpinBox;
  hour_->setObjectName(QStringLiteral("resetHour"));
  hour_->setRange(0, 23);
  hour_->setSingleStep(1);
  hour_->setAlignment(Qt::AlignRight);
  hourLabel_ = labelledRow(reset, hourText(0), hour_);
  hourLabel_->setObjectName(QStringLiteral("resetHourLabel"));
  weekSetBy_ = calloutText(QString(), reset);
  weekSetBy_->setObjectName(QStringLiteral("weekSetBy"));
  reset->addRow(weekSetBy_);

  // What the menu bar shows: three segments, exactly one checked.
  GroupedBox* menuBar = section(QStringLiteral("Menu bar shows"));
  auto* segmentBar = new QWidget;
  segmentBar->setObjectName(QStringLiteral("menuBar"));
  segmentBar->setAccessibleName(QStringLiteral("Menu bar"));
  auto* segmentLayout = new QHBoxLayout(segmentBar);
  segmentLayout->setContentsMargins(0, 0, 0, 0);
  segmentLayout->setSpacing(0);
  segments_ = new QButtonGroup(this);
  segments_->setExclusive(true);
  for (const Segment& segment : kSegments) {
    auto* button = new QToolButton(segmentBar);
    button->setObjectName(QString::fromLatin1(segment.value));
    button->setText(QString::fromUtf8(segment.title));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    segments_->addButton(button);
    segmentLayout->addWidget(button);
  }
  labelledRow(menuBar, QStringLiteral("Menu bar"), segmentBar);

  // Start at login: the autostart entry is the setting.
  GroupedBox* startup = section(QStringLiteral("Startup"));
  QWidget* startupRow = startup->addRowWidget();
  autostart_ = new QCheckBox(QStringLiteral("Start Zarnivel at login"), startupRow);
  autostart_->setObjectName(QStringLiteral("autostart"));
  static_cast<QHBoxLayout*>(startupRow->layout())->addWidget(autostart_);

  section(QStringLiteral("Other computers"))->addRow(new ShareSection(store_, form));

  // Fixed texts.
  section(QStringLiteral("Alerts"))
      ->addRow(calloutText(QStringLiteral("Notifications at 70% and 90% of the 5-hour window and "
                                          "the weekly limit (after calibration)."),
                           form));
  // The logs' folder stays on one line (word joiners after its slashes); any
  // other path, such as a long ledger path, may break after a slash (zero
  // width spaces) rather than run past the window's edge. Neither is drawn;
  // assistive tools read the text as it is.
  const QString folder = QStringLiteral("~/.claude/projects");
  const Paths& paths = store_.environment().paths;
  const QString privacyWords = privacyText(paths.ledgerPath(), paths.home);
  QStringList words = privacyWords.split(QLatin1Char(' '));
  for (QString& word : words) {
    const bool logs = word.contains(folder);
    if (word.contains(QLatin1Char('/')))
      word.replace(QLatin1Char('/'), logs ? QStringLiteral("/\u2060") : QStringLiteral("/\u200B"));
  }
  QLabel* privacy = calloutText(words.join(QLatin1Char(' ')), form);
  privacy->setAccessibleName(privacyWords);
  section(QStringLiteral("Privacy"))->addRow(privacy);
  sections->addStretch(1);
  scroll_->setWidget(form);
  // The check box leads its section, before the fields typed by hand.
  QWidget::setTabOrder(automatic_, windowPercent_);

  connect(calibrate_, &QPushButton::clicked, this, [this] { calibrate(); });
  // toggled, not clicked: assistive tools toggle a check box without a click.
  connect(automatic_, &QCheckBox::toggled, this, [this](bool on) { automaticToggled(on); });
  connect(windowPercent_, &QLineEdit::returnPressed, calibrate_, &QPushButton::click);
  connect(weekPercent_, &QLineEdit::returnPressed, calibrate_, &QPushButton::click);
  connect(weekday_, &QComboBox::currentIndexChanged, this,
          [this](int index) { weekdayChosen(index); });
  connect(hour_, &QSpinBox::valueChanged, this, [this](int hour) { hourChosen(hour); });
  // toggled, not clicked: assistive tools toggle a segment without a click.
  connect(segments_, &QButtonGroup::buttonToggled, this,
          [this](QAbstractButton* segment, bool checked) { segmentToggled(segment, checked); });

  connect(autostart_, &QCheckBox::toggled, this, [this](bool on) { autostartToggled(on); });

  subscription_ = store_.subscribe([this] { redraw(); });
  redraw();
  showAutostart();
  fitHeight();
}

void SettingsWindow::fitHeight() {
  // As tall as the whole form at its width; in a work area too short for it
  // (with the title bar), as tall as the work area allows, and the form
  // scrolls. The user may resize it either way.
  const int width = isVisible() ? this->width() : kWidth;
  fitToWorkArea(this, QSize(width, scroll_->contentHeight(width)));
  scroll_->fit();
}

void SettingsWindow::showAutostart() {
  const QSignalBlocker blocker(autostart_);
  autostart_->setChecked(autostartEnabled(store_.environment().paths));
}

void SettingsWindow::autostartToggled(bool on) {
  // The program the user starts, not the tray helper it hands over to, as
  // the user would type it.
  const std::string program = userFacingExecutable();
  const char* searchPath = std::getenv("PATH");
  const std::string command = userCommand(program, searchPath ? searchPath : "");
  if (setAutostart(store_.environment().paths, on, command) && on && inBuildFolder(program))
    std::fprintf(stderr,
                 "zarnivel: Start at login runs %s, in a build folder; it stops working "
                 "when that folder is removed (install Zarnivel to avoid this)\n",
                 command.c_str());
  // The box shows what is on disk, also when writing failed.
  showAutostart();
}

void SettingsWindow::showEvent(QShowEvent* event) {
  showAutostart();  // the entry may have been changed elsewhere
  fitHeight();
  QWidget::showEvent(event);
}

SettingsWindow::~SettingsWindow() {
  store_.unsubscribe(subscription_);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsWindow::redraw() {
  const Settings& settings = store_.settings();
  {
    const QSignalBlocker blocker(automatic_);
    automatic_->setChecked(settings.calibrateFromClaudeCode);
  }
  const Figures& figures = store_.figures();
  const std::string source = limits_text::sourceLine(figures.limits, figures.takenAt);
  limitsSource_->setText(QString::fromStdString(source));
  limitsSource_->setVisible(!source.empty());
  // The user's choice as the store reads it: a weekday outside 1…7 or an
  // hour outside 0…23 (only from a hand-edited file) is the rolling week.
  const bool fixedDay = settings.weeklyResetWeekday >= 1 && settings.weeklyResetWeekday <= 7 &&
                        settings.weeklyResetHour >= 0 && settings.weeklyResetHour <= 23;
  {
    const QSignalBlocker blocker(weekday_);
    weekday_->setCurrentIndex(fixedDay ? static_cast<int>(settings.weeklyResetWeekday) : 0);
  }
  {
    const QSignalBlocker blocker(hour_);
    hour_->setValue(static_cast<int>(std::clamp<int64_t>(settings.weeklyResetHour, 0, 23)));
  }
  // While Claude Code's reading sets the week, the choice waits for
  // automatic calibration to be turned off.
  const bool fromClaudeCode = figures.weekSource == WeekSource::ClaudeCode;
  weekday_->setEnabled(!fromClaudeCode);
  hour_->setEnabled(fixedDay && !fromClaudeCode);
  hourLabel_->setEnabled(fixedDay && !fromClaudeCode);
  hourLabel_->setText(hourText(settings.weeklyResetHour));
  const QString setBy =
      fromClaudeCode ? QString::fromStdString(weekSetByLine(figures, store_.environment().calendar))
                     : QString();
  weekSetBy_->setText(setBy);
  weekSetBy_->setVisible(!setBy.isEmpty());

  const QSignalBlocker blocker(segments_);
  const QList<QAbstractButton*> buttons = segments_->buttons();
  QAbstractButton* shown = nullptr;
  for (size_t i = 0; i < kSegments.size(); ++i) {
    if (settings.menuShows == kSegments[i].value) shown = buttons[static_cast<int>(i)];
  }
  // Any other value behaves as "today" everywhere, so it is shown as that.
  if (!shown) shown = buttons.front();
  shown->setChecked(true);
}

void SettingsWindow::calibrate() {
  store_.calibrate(parsePercent(windowPercent_->text().toStdString()),
                   parsePercent(weekPercent_->text().toStdString()));
  saved_->show();
}

void SettingsWindow::automaticToggled(bool on) {
  Settings settings = store_.settings();
  settings.calibrateFromClaudeCode = on;
  store_.setSettings(std::move(settings));
}

void SettingsWindow::weekdayChosen(int index) {
  if (index < 0) return;
  Settings settings = store_.settings();
  settings.weeklyResetWeekday = weekday_->itemData(index).toInt();
  store_.setSettings(std::move(settings));
}

void SettingsWindow::hourChosen(int hour) {
  Settings settings = store_.settings();
  settings.weeklyResetHour = hour;
  store_.setSettings(std::move(settings));
}

void SettingsWindow::segmentToggled(QAbstractButton* segment, bool checked) {
  if (!checked) return;
  Settings settings = store_.settings();
  settings.menuShows = segment->objectName().toStdString();
  store_.setSettings(std::move(settings));
}

}  // namespace zarnivel::ui
