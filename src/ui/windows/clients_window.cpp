/*
 * Builds the window that edits the client rules and the markup and shows one month's per-client
 * costs, billable amounts and costliest unassigned projects, with a daily chart and a CSV export.
 * Edits never touch the lists directly. addClient, removeLast and markupEdited each copy the
 * store's settings, change the copy and hand it back with setSettings. The store subscription made
 * in the constructor calls redraw, which refreshes the rules model, the markup field and, through
 * showFigures, both lists and the chart. month_ is the only navigation state, and splitChosen_ and
 * splitDragged_ decide whether the splitter is still shared automatically.
 */
#include "ui/windows/clients_window.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/platform/atomic_file.h"
#include "core/records/money.h"
#include "core/store/grouping.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/grouped_box.h"
#include "ui/widgets/text_colours.h"
#include "ui/widgets/work_area.h"
#include "ui/windows/client_rules_model.h"
#include "ui/windows/daily_chart.h"
#include "ui/windows/rule_cell_delegate.h"
#include "ui/windows/save_dialog.h"

namespace zarnivel::ui {
namespace {

constexpr int kMargin = 20;
constexpr int kSpacing = 14;
constexpr int kAmountWidth = 80;
// Cap on the unassigned project rows; showFigures passes it to BucketTable::take.
constexpr size_t kMostUnassignedProjects = 15;
// Unassigned project rows kept in view when the window is short, the chart
// giving way first.
constexpr int kProjectRowsInView = 5;
// Serves both as the chart's minimum height and, in shareSplit, as the height below which the
// chart is given no room at all.
constexpr int kChartMinimumHeight = 120;

QString money(double dollars) {
  return QString::fromStdString(zarnivel::money(dollars));
}

// The markup as this locale writes numbers, without grouping.
QLocale markupLocale() {
  // The default locale, so the decimal separator typed by the user is the one readMarkup parses
  // and showMarkup writes.
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

// Empty, unparsable, infinite or NaN text gives nullopt, and markupEdited then leaves the stored
// markup as it is; in a locale with a decimal comma, "12,5" gives 12.5.
std::optional<double> readMarkup(const QString& text) {
  bool ok = false;
  const double value = markupLocale().toDouble(text, &ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The fixed width kAmountWidth, tabular digits and right alignment make amounts line up under the
// column titles of sectionHeading, which use the same width.
QLabel* amountLabel(const QString& text, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = withTabularDigits(label->font());
  f.setBold(bold);
  label->setFont(f);
  label->setFixedWidth(kAmountWidth);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// The rules table asks for its minimum height (three rows and the header);
// the chart and the lists below get the rest of a tall window.
class RulesTable : public QTableView {
 public:
  using QTableView::QTableView;
  // The width comes from QTableView and the height is fixed at kRulesHeight. With the Maximum
  // vertical policy set in the constructor, the table never grows past this.
  QSize sizeHint() const override { return {QTableView::sizeHint().width(), kRulesHeight}; }
  static constexpr int kRulesHeight = 120;
};

// A section's title with the titles of its amount columns at its end, over
// the columns of the rows below (GroupedBox rows: their margins, 8 px apart).
QWidget* sectionHeading(const QString& title, const QStringList& columns, QWidget* parent) {
  auto* heading = new QWidget(parent);
  auto* layout = new QHBoxLayout(heading);
  // The right margin is the row's horizontal margin plus one pixel, so the column titles end where
  // the amount labels in the rows end.
  const int inset = GroupedBox::kRowHorizontalMargin + 1;
  layout->setContentsMargins(0, 0, inset, 0);
  // Same spacing as addClientRow and addProjectRow give their rows, so the titles stay over their
  // columns.
  layout->setSpacing(8);
  layout->addWidget(makeSectionTitle(title, heading), 1);
  for (const QString& column : columns) {
    QLabel* label = makeSectionTitle(column, heading);
    // Cleared so the title has the full kAmountWidth, as the amount labels below it do.
    label->setContentsMargins(0, 0, 0, 0);
    label->setFixedWidth(kAmountWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(label);
  }
  return heading;
}

// The style's own arrow, drawn in the button's text colour: it looks
// enabled whenever the button is (the standard arrow icons are drawn pale).
QToolButton* monthButton(Qt::ArrowType arrow, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  button->setAccessibleName(name);
  button->setToolTip(name);
  button->setAutoRaise(true);
  // Strong focus puts the arrow buttons in the tab chain set at the end of the constructor.
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

}  // namespace

// month_ starts at the clock's current instant. Only its month matters, since showFigures and
// exportMonth take startOfMonth of it.
ClientsWindow::ClientsWindow(Store& store, SaveDialog& dialog, QWidget* parent)
    : QWidget(parent), store_(store), dialog_(dialog), month_(store.environment().clock.now()) {
  setWindowTitle(QStringLiteral("Clients & export"));
  setMinimumSize(640, 560);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  root->setSpacing(kSpacing);

  auto* heading = new QLabel(QStringLiteral("Bill AI usage to clients"), this);
  heading->setFont(ui::font(TextStyle::Title2));
  root->addWidget(heading);

  auto* explanation = new QLabel(
      QStringLiteral("Match project folders to clients. Every Claude Code session that runs in a "
                     "matching folder is counted for that client."),
      this);
  explanation->setWordWrap(true);
  makeSecondary(explanation);
  root->addWidget(explanation);

  // The rules.
  rules_ = new ClientRulesModel(store_, this);
  table_ = new RulesTable(this);
  table_->setObjectName(QStringLiteral("rulesTable"));
  table_->setAccessibleName(QStringLiteral("Client rules"));
  table_->setModel(rules_);
  table_->setItemDelegate(new RuleCellDelegate(table_));
  // Besides double-click and the platform's edit key, any key typed on a selected cell starts
  // editing it. addClient relies on this by making the new rule's client cell current.
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setAlternatingRowColors(true);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table_->horizontalHeader()->setHighlightSections(false);
  // Matches RulesTable's size hint, so the table's height stays at kRulesHeight whatever the
  // window size.
  table_->setMinimumHeight(RulesTable::kRulesHeight);
  // No taller than it asks to be: the room left goes to the chart and lists.
  table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  // Without rules the empty table says what to do.
  emptyRules_ = new QLabel(
      QStringLiteral("No rules yet. Press “Add client”, then double-click its folder cell and "
                     "type part of a project's folder name, such as acme-model."),
      table_->viewport());
  emptyRules_->setObjectName(QStringLiteral("rulesHint"));
  emptyRules_->setWordWrap(true);
  emptyRules_->setAlignment(Qt::AlignCenter);
  emptyRules_->setContentsMargins(12, 0, 12, 0);
  // Clicks and double-clicks pass through the hint to the table beneath.
  emptyRules_->setAttribute(Qt::WA_TransparentForMouseEvents);
  makeSecondary(emptyRules_);
  // A layout on the viewport keeps the hint sized to the viewport as the table resizes.
  auto* hintLayout = new QVBoxLayout(table_->viewport());
  hintLayout->addWidget(emptyRules_);
  root->addWidget(table_);

  // Add, remove, markup.
  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  auto* add = new QPushButton(QStringLiteral("Add client"), this);
  add->setObjectName(QStringLiteral("addClient"));
  removeLast_ = new QPushButton(QStringLiteral("Remove last"), this);
  removeLast_->setObjectName(QStringLiteral("removeLast"));
  auto* markupLabel = new QLabel(QStringLiteral("Markup"), this);
  markup_ = new QLineEdit(this);
  markup_->setObjectName(QStringLiteral("markup"));
  // An empty field reads as nullopt, so clearing it stores nothing. On leaving the field,
  // showMarkup(true) writes the stored value back.
  markup_->setPlaceholderText(QStringLiteral("0"));
  markup_->setFixedWidth(50);
  markup_->setAlignment(Qt::AlignRight);
  markupLabel->setBuddy(markup_);
  controls->addWidget(add);
  controls->addWidget(removeLast_);
  controls->addStretch(1);
  controls->addWidget(markupLabel);
  controls->addWidget(markup_);
  controls->addWidget(new QLabel(QStringLiteral("%"), this));
  root->addLayout(controls);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  root->addWidget(divider);

  // The month row.
  auto* monthRow = new QHBoxLayout;
  monthRow->setSpacing(4);
  auto* previous = monthButton(Qt::LeftArrow, QStringLiteral("Previous month"), this);
  previous->setObjectName(QStringLiteral("previousMonth"));
  monthTitle_ = new QLabel(this);
  monthTitle_->setObjectName(QStringLiteral("monthTitle"));
  monthTitle_->setFont(ui::font(TextStyle::Headline));
  monthTitle_->setFixedWidth(150);
  monthTitle_->setAlignment(Qt::AlignCenter);
  auto* next = monthButton(Qt::RightArrow, QStringLiteral("Next month"), this);
  next->setObjectName(QStringLiteral("nextMonth"));
  auto* exportButton = new QPushButton(QStringLiteral("Export CSV for Excel…"), this);
  exportButton->setObjectName(QStringLiteral("exportCsv"));
  exportButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  // The tooltip spells the shortcut as the platform writes it.
  exportButton->setToolTip(QStringLiteral("Export CSV for Excel (%1)")
                               .arg(exportButton->shortcut().toString(QKeySequence::NativeText)));
  monthRow->addWidget(previous);
  monthRow->addWidget(monthTitle_);
  monthRow->addWidget(next);
  monthRow->addStretch(1);
  monthRow->addWidget(exportButton);
  root->addLayout(monthRow);

  // The month's cost by day over the lists, split by a handle the user may
  // drag; the chart gives way (down to nothing) to keep the lists in view.
  split_ = new QSplitter(Qt::Vertical, this);
  split_->setObjectName(QStringLiteral("chartSplit"));
  // Together with setCollapsible(1, false) below, this lets only the chart, the first child,
  // collapse to zero.
  split_->setChildrenCollapsible(true);
  chart_ = new DailyChart(store_, split_);
  // Replaces the 200 px minimum that DailyChart sets for itself, so the chart can be kept in a
  // shorter window.
  chart_->setMinimumHeight(kChartMinimumHeight);
  split_->addWidget(chart_);

  // The two sections, scrolling together.
  auto* scroll = new QScrollArea(split_);
  scroll->setObjectName(QStringLiteral("sections"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Keeps the scroll area out of the tab chain.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* list = new QWidget(scroll);
  // Paints the list in the window colour.
  list->setBackgroundRole(QPalette::Window);
  auto* sections = new QVBoxLayout(list);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(6);
  sections->addWidget(sectionHeading(
      QStringLiteral("Clients"), {QStringLiteral("API cost"), QStringLiteral("Billable")}, list));
  clients_ = new GroupedBox(list);
  clients_->setObjectName(QStringLiteral("clientsSection"));
  clients_->setAccessibleName(QStringLiteral("Clients"));
  sections->addWidget(clients_);
  // Adds to the layout's own 6 px spacing, so the gap between the two sections totals kSpacing.
  sections->addSpacing(kSpacing - 6);
  sections->addWidget(
      sectionHeading(QStringLiteral("Unassigned projects (add a rule to bill them)"),
                     {QStringLiteral("API cost")}, list));
  projects_ = new GroupedBox(list);
  projects_->setObjectName(QStringLiteral("unassignedSection"));
  projects_->setAccessibleName(QStringLiteral("Unassigned projects (add a rule to bill them)"));
  sections->addWidget(projects_);
  // Keeps both sections at the top when they are shorter than the scroll area.
  sections->addStretch(1);
  scroll->setWidget(list);
  sections_ = scroll;
  split_->addWidget(scroll);
  split_->setCollapsible(1, false);
  split_->handle(1)->setToolTip(QStringLiteral("Drag to show more of the chart or the lists"));
  // Equal stretch only governs resizes made without shareSplit; shareSplit sets the sizes outright
  // while the split is still automatic.
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 1);
  root->addWidget(split_, 1);

  connect(add, &QPushButton::clicked, this, [this] { addClient(); });
  connect(removeLast_, &QPushButton::clicked, this, [this] { removeLast(); });
  connect(markup_, &QLineEdit::textChanged, this,
          [this](const QString& text) { markupEdited(text); });
  // Leaving the field with text that doesn't read as the stored markup, such as empty or "abc",
  // puts the stored value back.
  connect(markup_, &QLineEdit::editingFinished, this, [this] { showMarkup(true); });
  connect(previous, &QToolButton::clicked, this, [this] { showMonth(-1); });
  connect(next, &QToolButton::clicked, this, [this] { showMonth(+1); });
  connect(exportButton, &QPushButton::clicked, this, [this] { exportMonth(); });
  // Once the user has moved the handle, the split is theirs.
  connect(split_, &QSplitter::splitterMoved, this, [this] { splitDragged_ = true; });

  setTabOrder(table_, add);
  setTabOrder(add, removeLast_);
  setTabOrder(removeLast_, markup_);
  setTabOrder(markup_, previous);
  setTabOrder(previous, next);
  setTabOrder(next, exportButton);
  setTabOrder(exportButton, chart_);

  // redraw runs on each store notification. The id is kept so that the destructor can unsubscribe.
  subscription_ = store_.subscribe([this] { redraw(); });
  redraw();
  fitToWorkArea(this, QSize(720, 760));
}

// The split is first shared on the first show, when the splitter has a height. From then on,
// splitChosen_ lets resizes and redraws share it again.
void ClientsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!splitChosen_) {
    splitChosen_ = true;
    shareSplit();
  }
}

// Resizes share the split again until the user drags the handle.
void ClientsWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (splitChosen_ && !splitDragged_) shareSplit();
}

// Rows past the first kProjectRowsInView are subtracted at the tallest row's height plus one
// pixel. For example, 8 project rows with a tallest row of 24 px give 3 hidden rows, and 3 × 25 =
// 75 px comes off the list's size hint.
int ClientsWindow::listsHeightWanted() const {
  // Everything in the lists but the project rows past kProjectRowsInView.
  const int hidden = std::max(0, projects_->rowCount() - kProjectRowsInView);
  int rowHeight = 0;
  for (int i = 0; i < projects_->rowCount(); ++i)
    rowHeight = std::max(rowHeight, projects_->row(i)->sizeHint().height());
  return sections_->widget()->sizeHint().height() - hidden * (rowHeight + 1);
}

// Example: a 500 px splitter with a 6 px handle gives total 494. If the lists want 420, the
// chart's 74 px is under 120, so the sizes become {0, 494}. If the lists want 300, they become
// {194, 300}. Lists wanting more than the total are capped at it.
void ClientsWindow::shareSplit() {
  const int total = split_->height() - split_->handleWidth();
  if (total <= 0) return;
  const int lists = std::min(listsHeightWanted(), total);
  int chart = total - lists;
  // A chart too low to read gives all its room to the lists.
  if (chart < kChartMinimumHeight) chart = 0;
  // Nothing emitted while the sizes change reaches the splitterMoved handler, which would mark the
  // split as the user's.
  const QSignalBlocker blocker(split_);
  split_->setSizes({chart, total - chart});
}

ClientsWindow::~ClientsWindow() {
  // The field loses focus as it goes and says editing finished; this window
  // is no longer there to hear it.
  markup_->disconnect(this);
  // Stops the store from calling redraw on a destroyed window.
  store_.unsubscribe(subscription_);
}

void ClientsWindow::keyPressEvent(QKeyEvent* event) {
  // Escape, or the platform's cancel key, closes the window; all other keys go to QWidget.
  if (event->matches(QKeySequence::Cancel)) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ClientsWindow::redraw() {
  rules_->refresh();
  // The hint shows only while the model has no rows.
  emptyRules_->setVisible(rules_->rowCount() == 0);
  // The button's state comes from the stored rules, so removeLast is not offered when it would do
  // nothing.
  removeLast_->setEnabled(!store_.settings().clientRules.empty());
  // false: a redraw caused by the user's own typing must not rewrite the field while it has focus.
  showMarkup(false);
  showFigures();
}

// offset is -1 or +1 from the arrow buttons. Only the figures are redrawn, since the rules and
// markup are unchanged.
void ClientsWindow::showMonth(int offset) {
  month_ = store_.environment().calendar.addMonths(month_, offset);
  showFigures();
}

// The new rule has a fresh random id, the name "New client" and an empty folder text.
void ClientsWindow::addClient() {
  Settings settings = store_.settings();
  settings.clientRules.push_back({Uuid::random(), "New client", ""});
  store_.setSettings(std::move(settings));
  // The new rule is the model's last row. Making its client cell current lets the user type the
  // name at once.
  const QModelIndex added = rules_->index(rules_->rowCount() - 1, ClientRulesModel::kClient);
  table_->scrollTo(added);
  table_->setCurrentIndex(added);
}

void ClientsWindow::removeLast() {
  Settings settings = store_.settings();
  // Empty rules do nothing, even though the button is disabled then.
  if (settings.clientRules.empty()) return;
  settings.clientRules.pop_back();
  store_.setSettings(std::move(settings));
}

void ClientsWindow::markupEdited(const QString& text) {
  const std::optional<double> value = readMarkup(text);
  // Unreadable text and text equal to the stored value write nothing: "5" followed by "5.0" makes
  // one store write, not two.
  if (!value || *value == store_.settings().markupPercent) return;
  Settings settings = store_.settings();
  settings.markupPercent = *value;
  store_.setSettings(std::move(settings));
}

// Leaves the field alone while it holds the stored value in any spelling, and
// (unless `finished`) while the user is typing in it; otherwise shows the
// stored value.
void ClientsWindow::showMarkup(bool finished) {
  const double stored = store_.settings().markupPercent;
  // A nullopt never equals the stored double, so an unreadable field always goes on to the next
  // checks.
  if (readMarkup(markup_->text()) == stored) return;
  if (markup_->hasFocus() && !finished) return;
  // Stops setText from emitting textChanged and calling markupEdited again.
  const QSignalBlocker blocker(markup_);
  // The shortest digits that read back as the same double, e.g. 12.5 rather than 12.500000.
  markup_->setText(markupLocale().toString(stored, 'f', QLocale::FloatingPointShortest));
}

void ClientsWindow::showFigures() {
  const LocalCalendar& calendar = store_.environment().calendar;
  const Instant start = calendar.startOfMonth(month_);
  const Instant end = startOfNextMonth(calendar, start);
  monthTitle_->setText(QString::fromStdString(calendar.monthAndYear(start)));
  chart_->showMonth(start);

  const std::span<const UsageRecord> records = store_.records(start, end);
  const Settings& settings = store_.settings();
  // Markup as a multiplier: 15 % gives 1.15, so a $200 API cost bills $230.
  const double factor = settings.markupPercent / 100 + 1;

  // Rows are reused and only their texts change: a redraw follows every
  // keystroke in the rules.
  const std::vector<Bucket> clients = grouping::byClient(records, settings.clientRules);
  // Drops rows past the new count. The loop then reuses the remaining rows in order and adds a row
  // only when there are more clients than rows.
  clients_->truncateRows(static_cast<int>(clients.size()));
  for (size_t i = 0; i < clients.size(); ++i) {
    const Bucket& bucket = clients[i];
    QWidget* row = static_cast<int>(i) < clients_->rowCount() ? clients_->row(static_cast<int>(i))
                                                              : addClientRow();
    // The object names looked up here are the ones addClientRow sets; a renamed label there would
    // make findChild return null.
    row->findChild<QLabel*>(QStringLiteral("client"))->setText(QString::fromStdString(bucket.id));
    row->findChild<QLabel*>(QStringLiteral("requests"))
        ->setText(QString::number(bucket.count) + QStringLiteral(" requests"));
    row->findChild<QLabel*>(QStringLiteral("cost"))->setText(money(bucket.cost));
    row->findChild<QLabel*>(QStringLiteral("billable"))->setText(money(factor * bucket.cost));
  }

  // Records whose client is the text "Unassigned" (unmatched, or matched by a
  // rule naming that client), by full project path.
  grouping::ClientMatcher matcher(settings.clientRules);
  grouping::BucketTable table;
  for (const UsageRecord& record : records) {
    // The client name is compared with grouping::kUnassigned, so a rule whose client is named that
    // way also puts its projects here.
    if (matcher.client(record.project) == grouping::kUnassigned) table.add(record.project, record);
  }
  // At most kMostUnassignedProjects buckets come back.
  const std::vector<Bucket> projects = table.take(kMostUnassignedProjects);
  projects_->truncateRows(static_cast<int>(projects.size()));
  for (size_t i = 0; i < projects.size(); ++i) {
    QWidget* row = static_cast<int>(i) < projects_->rowCount() ? projects_->row(static_cast<int>(i))
                                                               : addProjectRow();
    row->findChild<ElidedLabel*>(QStringLiteral("path"))
        ->setFullText(QString::fromStdString(projects[i].id));
    row->findChild<QLabel*>(QStringLiteral("cost"))->setText(money(projects[i].cost));
  }
  // The lists' heights may have changed, so the split is shared again unless the user has taken it
  // over.
  if (splitChosen_ && !splitDragged_) shareSplit();
}

QWidget* ClientsWindow::addClientRow() {
  QWidget* row = clients_->addRowWidget();
  row->setObjectName(QStringLiteral("clientRow"));
  auto* layout = static_cast<QHBoxLayout*>(row->layout());
  layout->setSpacing(8);
  auto* name = new QLabel(row);
  name->setObjectName(QStringLiteral("client"));
  // Client names typed into the rules are shown literally, never as rich text.
  name->setTextFormat(Qt::PlainText);
  auto* count = new QLabel(row);
  count->setObjectName(QStringLiteral("requests"));
  makeSecondary(count);
  auto* cost = amountLabel(QString(), false, row);
  cost->setObjectName(QStringLiteral("cost"));
  cost->setToolTip(QStringLiteral("API cost"));
  auto* billable = amountLabel(QString(), true, row);
  billable->setObjectName(QStringLiteral("billable"));
  billable->setToolTip(QStringLiteral("Billable"));
  layout->addWidget(name, 1);
  layout->addWidget(count);
  layout->addWidget(cost);
  layout->addWidget(billable);
  return row;
}

QWidget* ClientsWindow::addProjectRow() {
  QWidget* row = projects_->addRowWidget();
  row->setObjectName(QStringLiteral("projectRow"));
  auto* layout = static_cast<QHBoxLayout*>(row->layout());
  layout->setSpacing(8);
  // Eliding on the left keeps the end of a long project path, its most specific folders, in view.
  auto* path = new ElidedLabel(row, Qt::ElideLeft);
  path->setObjectName(QStringLiteral("path"));
  path->setFont(ui::font(TextStyle::Callout));
  auto* cost = amountLabel(QString(), false, row);
  cost->setObjectName(QStringLiteral("cost"));
  layout->addWidget(path, 1);
  layout->addWidget(cost);
  return row;
}

void ClientsWindow::exportMonth() {
  const LocalCalendar& calendar = store_.environment().calendar;
  const Instant start = calendar.startOfMonth(month_);
  // Any slash in the numeric month is made a dash so the name stays one file name. A month written
  // "12/2025" gives "AI-usage-12-2025.csv".
  const QString name = QStringLiteral("AI-usage-%1.csv")
                           .arg(QString::fromStdString(calendar.numericMonthAndYear(start)))
                           .replace(QLatin1Char('/'), QLatin1Char('-'));
  const std::optional<QString> path = dialog_.chooseCsvPath(this, name);
  // A cancelled dialog or an empty path writes nothing.
  if (!path || path->isEmpty()) return;

  const std::string text = store_.exportCSV(start);
  // The path goes to the file layer in the platform's file-name encoding. On success the export
  // ends silently.
  if (writeFileAtomically(QFile::encodeName(*path).toStdString(), text)) return;
  // strerror turns the current errno into the reason shown in the message.
  const QString reason = QString::fromLocal8Bit(std::strerror(errno));

  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                              QStringLiteral("Could not save “%1”: %2.").arg(*path, reason),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("exportFailure"));
  // The box deletes itself when closed. open() makes it window-modal without blocking, so
  // exportMonth returns at once.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

}  // namespace zarnivel::ui
