/*
 * Tests ClientsWindow against a real Store filled by WindowsFixture. Each test records spending
 * with f.use(folder, dollars, time), gets the scanned store from f.scan(), builds the window with
 * a ScriptedSaveDialog, and reads results back through the object names of child widgets such as
 * clientRow, projectRow, monthTitle, rulesTable and markup. Edits are checked twice: in
 * store.settings() and in f.savedSettings(), the copy written to disk. f.settingsText() being
 * empty shows that nothing was written. Export tests compare the bytes on disk with
 * store.exportCSV and with csv_command::run for the same month.
 */
#include "ui/windows/clients_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/records/money.h"
#include "core/report/csv_command.h"
#include "support/local_time.h"
#include "ui/widgets/elided_label.h"
#include "ui/windows/save_dialog.h"
#include "windows_fixture.h"

namespace zarnivel::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zarnivel::testing::DefaultLocale;
using zarnivel::testing::newYorkWinter;
using zarnivel::testing::TempDir;
using zarnivel::testing::utc;
using zarnivel::testing::WindowsFixture;

// 09:00 in New York on 10 December and 20 November 2025, both in standard time as newYorkWinter
// needs. The fixture's default clock falls in December, so kDecember records show when the window
// opens and kNovember records belong to the previous month.
const Instant kDecember = newYorkWinter(2025, 12, 10, 9);
const Instant kNovember = newYorkWinter(2025, 11, 20, 9);

// Answers the save dialog as the test says and remembers what it was asked.
class ScriptedSaveDialog : public SaveDialog {
 public:
  // Records every proposed file name and returns `answer`. `answer` starts empty, which the window
  // treats as a cancelled dialog.
  std::optional<QString> chooseCsvPath(QWidget*, const QString& proposedName) override {
    proposed.push_back(proposedName);
    return answer;
  }
  std::optional<QString> answer;
  std::vector<QString> proposed;
};

// The texts of the four labels in one client row. == and << let gmock's ElementsAre compare rows
// and print them when an expectation fails.
struct ClientRow {
  std::string client, requests, cost, billable;
  friend bool operator==(const ClientRow&, const ClientRow&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ClientRow& r) {
    return out << r.client << " | " << r.requests << " | " << r.cost << " | " << r.billable;
  }
};

// Gives "(missing)" instead of crashing, so a label that is not there shows up in the failure
// message as a wrong value.
std::string textOf(QWidget* row, const char* name) {
  auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text().toStdString() : "(missing)";
}

// Rows come back in findChildren order, and the ElementsAre expectations below rely on that order
// matching the window's listing.
std::vector<ClientRow> clientRows(QWidget& window) {
  std::vector<ClientRow> rows;
  for (QWidget* row : window.findChildren<QWidget*>(QStringLiteral("clientRow")))
    rows.push_back({textOf(row, "client"), textOf(row, "requests"), textOf(row, "cost"),
                    textOf(row, "billable")});
  return rows;
}

// Uses the ElidedLabel's text(), which holds the full path. The shortened form that is drawn is
// elidedText(), as the long-path test shows.
std::vector<std::pair<std::string, std::string>> projectRows(QWidget& window) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (QWidget* row : window.findChildren<QWidget*>(QStringLiteral("projectRow")))
    rows.emplace_back(row->findChild<ElidedLabel*>(QStringLiteral("path"))->text().toStdString(),
                      textOf(row, "cost"));
  return rows;
}

// EXPECT rather than ASSERT, so this can be used inside expressions. A missing widget is reported
// by its name, but null is still returned to the caller.
template <class T>
T* child(QWidget& window, const char* name) {
  T* found = window.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

QString monthTitle(QWidget& window) {
  return child<QLabel>(window, "monthTitle")->text();
}

// Opens the editor of a rules cell by double-clicking it, as a user does.
QLineEdit* editCell(QWidget& window, int row, int column) {
  auto* table = child<QTableView>(window, "rulesTable");
  const QModelIndex cell = table->model()->index(row, column);
  const QPoint at = table->visualRect(cell).center();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
  // A closed editor lingers until deferred deletion; the open one is visible.
  for (QLineEdit* editor : table->viewport()->findChildren<QLineEdit*>()) {
    // Returns null when no cell editor opened, and the callers assert on that.
    if (editor->isVisible()) return editor;
  }
  return nullptr;
}

// Keyboard shortcuts and focus-out handling need an active window. Because the ASSERT sits in a
// void helper, on failure it only returns from here.
void activate(QWidget& window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Sorted, so the expectations do not depend on the order in which the directory lists its
  // entries.
  std::sort(names.begin(), names.end());
  return names;
}

// December holds three requests: shop 3 + 2 = $5.00 and blog $1.50, $6.50 in all. November's $40
// is left out. With no markup, billable equals cost. Projects are listed most expensive first.
TEST(ClientsWindow, WithoutRulesEverythingIsUnassignedAndRemoveLastIsDisabled) {
  WindowsFixture f;
  f.use("/work/shop", 3, kDecember);
  f.use("/work/shop", 2, kDecember + 60);
  f.use("/work/blog", 1.5, kDecember);
  f.use("/work/old", 40, kNovember);  // another month
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  ClientsWindow window(store, dialog);
  window.show();

  EXPECT_EQ(window.windowTitle(), "Clients & export");
  EXPECT_EQ(monthTitle(window), "December 2025");
  EXPECT_FALSE(child<QPushButton>(window, "removeLast")->isEnabled());
  EXPECT_THAT(clientRows(window),
              ElementsAre(ClientRow{"Unassigned", "3 requests", "$6.50", "$6.50"}));
  EXPECT_THAT(projectRows(window),
              ElementsAre(std::pair{"/work/shop", "$5.00"}, std::pair{"/work/blog", "$1.50"}));
  // An empty settingsText() shows that opening the window did not save any settings.
  EXPECT_FALSE(f.settingsText()) << "showing the window writes nothing";
}

TEST(ClientsWindow, ARuleTypedKeyByKeyMovesItsFolderAtOnceAndSavesEachKeystroke) {
  WindowsFixture f;
  f.use("/work/Shop-Front", 3, kDecember);
  f.use("/work/blog", 1, kDecember);
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  ClientsWindow window(store, dialog);
  window.show();

  // Adding a client creates a rule named "New client" and saves it at once, before anything is
  // typed.
  QTest::mouseClick(child<QPushButton>(window, "addClient"), Qt::LeftButton);
  ASSERT_EQ(store.settings().clientRules.size(), 1u);
  EXPECT_EQ(store.settings().clientRules[0].client, "New client");
  EXPECT_EQ(f.savedSettings(), store.settings());
  EXPECT_TRUE(child<QPushButton>(window, "removeLast")->isEnabled());

  QLineEdit* folder = editCell(window, 0, 1);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->placeholderText(), "e.g. acme-model");
  // Each pass types only the last character, so the field grows "s", "sh", "sho". The saved rule
  // is checked after every key, not only when editing ends.
  for (const char* typed : {"s", "sh", "sho"}) {
    QTest::keyClick(folder, typed[std::strlen(typed) - 1]);
    ASSERT_TRUE(f.savedSettings());
    EXPECT_EQ(f.savedSettings()->clientRules[0].pathContains, typed) << "saved after each key";
  }
  // "sho" matches "/work/Shop-Front" despite the capital S, so the rule match ignores case here.
  // Shop's $3 moves to the new client and only blog stays unassigned.
  EXPECT_THAT(clientRows(window),
              ElementsAre(ClientRow{"New client", "1 requests", "$3.00", "$3.00"},
                          ClientRow{"Unassigned", "1 requests", "$1.00", "$1.00"}));
  EXPECT_THAT(projectRows(window), ElementsAre(std::pair{"/work/blog", "$1.00"}));

  QLineEdit* name = editCell(window, 0, 0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->placeholderText(), "Client name");
  // Selecting everything first makes the typed "Acme" replace "New client" instead of being
  // appended to it.
  name->selectAll();
  QTest::keyClicks(name, "Acme");
  EXPECT_EQ(f.savedSettings()->clientRules[0].client, "Acme");
  EXPECT_EQ(clientRows(window).front().client, "Acme");
  EXPECT_EQ(name->text(), "Acme") << "the redraw leaves the text being typed alone";

  // Removing the only rule sends shop back to Unassigned, 1 + 1 requests and $3 + $1 = $4.00, and
  // disables the button again.
  QTest::mouseClick(child<QPushButton>(window, "removeLast"), Qt::LeftButton);
  EXPECT_TRUE(f.savedSettings()->clientRules.empty());
  EXPECT_FALSE(child<QPushButton>(window, "removeLast")->isEnabled());
  EXPECT_THAT(clientRows(window),
              ElementsAre(ClientRow{"Unassigned", "2 requests", "$4.00", "$4.00"}));
}

// Twenty projects cost $1 to $20. Only the fifteen most expensive are listed, from project-20
// down, so the last row is 20 − 14 = project-6 at $6.00.
TEST(ClientsWindow, ListsTheFifteenMostExpensiveUnassignedProjects) {
  WindowsFixture f;
  for (int i = 1; i <= 20; ++i)
    f.use("/work/project-" + std::to_string(i), i, kDecember);
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  ClientsWindow window(store, dialog);
  window.show();

  const auto rows = projectRows(window);
  ASSERT_EQ(rows.size(), 15u);
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].first, "/work/project-" + std::to_string(20 - i));
  EXPECT_EQ(rows.back().second, "$6.00");
}

// In the client area GNOME leaves a window at 1280x720 (688 px of work area
// less a 37-px title bar) and at 1366x768, five project rows are in view
// without scrolling, under headings that name the two dollar columns; the
// chart gives way first.
TEST(ClientsWindow, KeepsFiveProjectRowsInViewOnAShortScreenAndNamesItsColumns) {
  WindowsFixture f;
  f.use("/work/client-a", 3, kDecember);
  for (int i = 1; i <= 20; ++i)
    f.use("/work/project-" + std::to_string(i), i, kDecember);
  // One client rule, so both the client list and the unassigned project list have rows that
  // compete for the height.
  Settings settings = f.store->settings();
  settings.clientRules.push_back({Uuid::random(), "Client A", "client-a"});
  f.store->setSettings(settings);
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  // 651 is 688 px of work area less the 37-px title bar. Each height gets a fresh window.
  for (const int height : {651, 699}) {
    SCOPED_TRACE(height);
    ClientsWindow window(store, dialog);
    window.resize(720, height);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Checks that the window really took the short height rather than growing to a larger minimum
    // size.
    EXPECT_EQ(window.height(), height);
    auto* lists = child<QWidget>(window, "unassignedSection");
    // The grandparent of the unassigned section is the area rows must fit in. A row counts only if
    // it lies wholly inside that rect.
    QWidget* viewport = lists->parentWidget()->parentWidget();
    int inView = 0;
    for (QWidget* row : lists->findChildren<QWidget*>(QStringLiteral("projectRow"))) {
      const QRect where(row->mapTo(viewport, QPoint(0, 0)), row->size());
      if (viewport->rect().contains(where)) ++inView;
    }
    EXPECT_GE(inView, 5);
    QStringList headings;
    for (QLabel* label : window.findChildren<QLabel*>())
      if (label->isVisible()) headings << label->text();
    // "API cost" heads the cost column in both lists, while only the client list has a "Billable"
    // column.
    EXPECT_EQ(headings.count(QStringLiteral("API cost")), 2);
    EXPECT_EQ(headings.count(QStringLiteral("Billable")), 1);
  }
}

TEST(ClientsWindow, TheEmptyRulesTableSaysWhatToDo) {
  WindowsFixture f;
  ScriptedSaveDialog dialog;
  ClientsWindow window(*f.store, dialog);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* hint = child<QLabel>(window, "rulesHint");
  // The hint shows only while there are no rules: it hides on the first add and comes back after
  // the last one is removed.
  EXPECT_TRUE(hint->isVisible());
  EXPECT_THAT(hint->text().toStdString(), HasSubstr("Add client"));
  QTest::mouseClick(child<QPushButton>(window, "addClient"), Qt::LeftButton);
  EXPECT_FALSE(hint->isVisible());
  QTest::mouseClick(child<QPushButton>(window, "removeLast"), Qt::LeftButton);
  EXPECT_TRUE(hint->isVisible());
}

TEST(ClientsWindow, ALongUnassignedPathShowsItsEnd) {
  WindowsFixture f;
  // A path of 200+ characters cannot fit. The label drops its start, so the shown text begins with
  // an ellipsis and keeps "/acme-site", while the accessible name keeps the whole path.
  const std::string path = "/home/someone/clients/" + std::string(200, 'x') + "/acme-site";
  f.use(path, 1, kDecember);
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  ClientsWindow window(store, dialog);
  window.show();
  auto* label = window.findChild<ElidedLabel*>(QStringLiteral("path"));
  ASSERT_NE(label, nullptr);
  const QString shown = label->elidedText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("…"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/acme-site"))) << shown.toStdString();
  EXPECT_EQ(label->accessibleName().toStdString(), path);
}

TEST(ClientsWindow, TheBillableColumnAddsTheMarkupTypedIntoTheField) {
  WindowsFixture f;
  f.use("/work/acme", 8, kDecember);
  f.use("/work/globex", 10.5, kDecember);
  Settings rules;
  // Two rules, so each folder gets its own client row. The rows are sorted by cost, Globex first.
  rules.clientRules = {{Uuid::random(), "Acme", "acme"}, {Uuid::random(), "Globex", "globex"}};
  f.store->setSettings(rules);
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  ClientsWindow window(store, dialog);
  activate(window);

  auto* markup = child<QLineEdit>(window, "markup");
  EXPECT_EQ(markup->text(), "0");
  markup->setFocus();
  markup->selectAll();
  QTest::keyClicks(markup, "15");
  EXPECT_EQ(store.settings().markupPercent, 15);
  EXPECT_EQ(f.savedSettings()->markupPercent, 15);
  // At 15%, Acme's 8 × 1.15 = 9.20. Globex's 10.5 shows as "$10" and 10.5 × 1.15 = 12.075 as
  // "$12", without cents.
  EXPECT_THAT(clientRows(window), ElementsAre(ClientRow{"Globex", "1 requests", "$10", "$12"},
                                              ClientRow{"Acme", "1 requests", "$8.00", "$9.20"}));

  // Typing "x" leaves "15x" in the field, which does not parse, so the store keeps 15 until focus
  // leaves and the field shows the stored value again.
  QTest::keyClicks(markup, "x");  // "15x" is not a number
  EXPECT_EQ(store.settings().markupPercent, 15);
  markup->clearFocus();
  EXPECT_EQ(markup->text(), "15") << "leaving the field shows the stored value again";
}

TEST(ClientsWindow, TheMarkupIsReadAndShownInTheUsersLocale) {
  // Qt's default locale is German for this test, and the fixture's ICU calendar uses Berlin and
  // de_DE, so numbers use a decimal comma and the month title is German.
  DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
  WindowsFixture f(1'765'800'000.0, "Europe/Berlin", "de_DE");
  Settings settings;
  settings.markupPercent = 7.25;
  f.store->setSettings(settings);
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  ClientsWindow window(store, dialog);
  window.show();

  auto* markup = child<QLineEdit>(window, "markup");
  EXPECT_EQ(markup->text(), "7,25");
  EXPECT_EQ(monthTitle(window), "Dezember 2025");
  markup->setFocus();
  markup->selectAll();
  QTest::keyClicks(markup, "12,5");
  EXPECT_EQ(store.settings().markupPercent, 12.5);
  // Text set from outside (an assistive tool) counts like typing.
  markup->clearFocus();
  // The field is not focused here, yet setText still reaches the store.
  markup->setText(QStringLiteral("3,75"));
  EXPECT_EQ(store.settings().markupPercent, 3.75);
  EXPECT_EQ(markup->text(), "3,75");
}

TEST(ClientsWindow, StepsByCalendarMonthsFromTheLastDayOfMarch) {
  // 16:00 UTC is noon in New York in daylight time. February's record (11:00 on 28 February there)
  // and March's (11:00 on 1 March) fall on either side of the month boundary.
  const Instant march31 = utc(2025, 3, 31, 16);  // noon in New York
  WindowsFixture f(march31);
  f.use("/work/feb", 2, utc(2025, 2, 28, 16));
  f.use("/work/mar", 3, utc(2025, 3, 1, 16));
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  ClientsWindow window(store, dialog);
  window.show();

  auto* previous = child<QToolButton>(window, "previousMonth");
  auto* next = child<QToolButton>(window, "nextMonth");
  EXPECT_EQ(previous->accessibleName(), "Previous month");
  EXPECT_EQ(next->accessibleName(), "Next month");
  EXPECT_EQ(previous->arrowType(), Qt::LeftArrow);
  EXPECT_EQ(next->arrowType(), Qt::RightArrow);

  EXPECT_EQ(monthTitle(window), "March 2025");
  // Going back from 31 March lands in February, since the window steps whole calendar months and
  // does not subtract a fixed length.
  QTest::mouseClick(previous, Qt::LeftButton);
  EXPECT_EQ(monthTitle(window), "February 2025");
  EXPECT_THAT(projectRows(window), ElementsAre(std::pair{"/work/feb", "$2.00"}));
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(monthTitle(window), "March 2025");
  EXPECT_THAT(projectRows(window), ElementsAre(std::pair{"/work/mar", "$3.00"}));
  // The window can step past the current month. April has no records, so both lists are empty.
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(monthTitle(window), "April 2025");
  EXPECT_TRUE(clientRows(window).empty());
  EXPECT_TRUE(projectRows(window).empty());
}

// Where the 1st's midnight is skipped (America/Asuncion, 1 October 2023), the
// month still ends at the first instant of the next one: November's first hour
// is November's only.
TEST(ClientsWindow, AMonthEndsWhereTheNextBeginsAlsoAfterASkippedMidnight) {
  // Now is 31 October. The November record is at 00:30 local on 1 November, just past the
  // boundary.
  WindowsFixture f(utc(2023, 10, 31, 15), "America/Asuncion");  // November begins within a day
  f.use("/work/oct", 2, utc(2023, 10, 20, 15));
  f.use("/work/nov", 3, utc(2023, 11, 1, 3, 30));  // 00:30 on 1 November there
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  ClientsWindow window(store, dialog);
  window.show();
  EXPECT_EQ(monthTitle(window), "October 2023");
  // Only the October record shows. The record thirty minutes into November appears after stepping
  // to November and is not counted twice.
  EXPECT_THAT(projectRows(window), ElementsAre(std::pair{"/work/oct", "$2.00"}));
  QTest::mouseClick(child<QToolButton>(window, "nextMonth"), Qt::LeftButton);
  EXPECT_THAT(projectRows(window), ElementsAre(std::pair{"/work/nov", "$3.00"}));
}

TEST(ClientsWindow, CancellingTheSaveDialogWritesNothing) {
  WindowsFixture f;
  f.use("/work/shop", 3, kDecember);
  Store& store = f.scan();
  // `answer` is left empty, so the dialog is answered with no location.
  ScriptedSaveDialog dialog;  // answers with no location
  TempDir out;
  ClientsWindow window(store, dialog);
  window.show();
  QTest::mouseClick(child<QPushButton>(window, "exportCsv"), Qt::LeftButton);
  // The proposed name carries the shown month as MM-YYYY.
  EXPECT_THAT(dialog.proposed, ElementsAre("AI-usage-12-2025.csv"));
  EXPECT_TRUE(namesIn(out.path()).empty());
  // A cancel is not an error, so no message box appears.
  EXPECT_EQ(window.findChild<QMessageBox*>(), nullptr);
}

TEST(ClientsWindow, ExportReplacesAnExistingFileWithTheMonthsText) {
  WindowsFixture f;
  f.use("/work/shop", 3, kDecember);
  Settings settings;
  settings.markupPercent = 15;
  f.store->setSettings(settings);
  Store& store = f.scan();
  TempDir out;
  const std::string target = out.path() + "/bill.csv";
  // The old file is far longer than the new export. If the export did not truncate it, leftover
  // x's would remain and the comparison below would fail.
  std::ofstream(target) << "an older export that is much longer than the new one\n"
                        << std::string(5000, 'x');
  ScriptedSaveDialog dialog;
  dialog.answer = QString::fromStdString(target);
  ClientsWindow window(store, dialog);
  window.show();

  QTest::mouseClick(child<QPushButton>(window, "exportCsv"), Qt::LeftButton);
  const Instant december = f.env.calendar->startOfMonth(kDecember);
  EXPECT_EQ(readFile(target), store.exportCSV(december));
  // 15% markup on $3.00 gives 3.45 in the billable column.
  EXPECT_THAT(readFile(target), HasSubstr("\"Unassigned\",3.00,3.45\n"));
  EXPECT_NE(readFile(target).substr(0, 3), "\xEF\xBB\xBF") << "no byte order mark";
  // Only bill.csv remains, with no temporary or backup file left beside it.
  EXPECT_THAT(namesIn(out.path()), ElementsAre("bill.csv"));
}

// `zarnivel --export-csv` writes the file the window writes, byte for byte:
// a month that starts at a change of daylight saving time (New York, November
// 2026), a client rule, a markup, and a request whose log is gone but which
// the ledger kept.
TEST(ClientsWindow, TheCommandLineExportIsTheWindowsFile) {
  WindowsFixture f(utc(2026, 11, 20, 12));
  // November starts at 00:00 EDT on 1 November 2026, the day clocks fall back. The records fall
  // before that boundary ($1), at its first instant ($2), in the repeated hour ($4), at the day's
  // end ($8) and on 1 December ($16). Only $2, $4 and $8 belong to November.
  f.use("/work/shop", 1, utc(2026, 11, 1, 3, 59));         // October 31, 23:59 EDT
  f.use("/work/shop", 2, utc(2026, 11, 1, 4, 0));          // November 1, 00:00 EDT
  f.use("/home/me/acme/api", 4, utc(2026, 11, 1, 6, 30));  // 01:30 EST
  f.use("/home/me/acme/web", 8, utc(2026, 11, 2, 4, 30));  // November 1, 23:30 EST
  f.use("/work/shop", 16, utc(2026, 12, 1, 5, 0));         // December 1, 00:00 EST
  // $32 in November from a log that is deleted below, in an acme folder that the rule claims.
  zarnivel::testing::SessionLog(f.env.logRoot(), "old/gone.jsonl")
      .usage({.date = utc(2026, 11, 3, 15), .dollars = 32, .cwd = "/home/me/acme/old"});
  Settings settings;
  settings.markupPercent = 12.5;
  // The quotes in the client name exercise CSV quoting.
  settings.clientRules = {{Uuid::random(), "ACME \"Ltd\"", "acme"}};
  f.store->setSettings(settings);
  // Scan, save the ledger, delete the log, then scan again. The $32 request is now known only from
  // the ledger, and the assertions below require it in the export.
  f.scan();
  f.store->saveHistory();
  std::filesystem::remove(f.env.logRoot() + "/old/gone.jsonl");

  Store& store = f.scan();
  TempDir out;
  ScriptedSaveDialog dialog;
  dialog.answer = QString::fromStdString(out.path() + "/window.csv");
  ClientsWindow window(store, dialog);
  window.show();
  QTest::mouseClick(child<QPushButton>(window, "exportCsv"), Qt::LeftButton);
  const std::string fromWindow = readFile(out.path() + "/window.csv");
  ASSERT_THAT(fromWindow, HasSubstr("\"old\""));
  ASSERT_THAT(fromWindow, HasSubstr("\"2026-11-01\""));

  std::ostringstream standardOutput, err;
  const std::string file = out.path() + "/command-line.csv";
  // The same month is written once to a file and once to "-". The second call's text is compared
  // with what goes to standardOutput, so "-" means standard output.
  EXPECT_EQ(csv_command::run(standardOutput, err, f.env.store(), {2026, 11, 1}, file), 0);
  EXPECT_EQ(csv_command::run(standardOutput, err, f.env.store(), {2026, 11, 1}, "-"), 0);
  EXPECT_EQ(readFile(file), fromWindow);
  EXPECT_EQ(standardOutput.str(), fromWindow);
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(dialog.proposed.size(), 1u);
  // The command line's default name for November must equal the name the window proposed.
  EXPECT_EQ(csv_command::defaultFileName(*f.env.calendar,
                                         f.env.calendar->startOfMonth(utc(2026, 11, 20, 12))),
            dialog.proposed.front().toStdString());
}

TEST(ClientsWindow, CtrlEExportsTheMonthOnShow) {
  WindowsFixture f;
  f.use("/work/shop", 3, kDecember);
  f.use("/work/old", 4, kNovember);
  Store& store = f.scan();
  TempDir out;
  ScriptedSaveDialog dialog;
  dialog.answer = QString::fromStdString(out.path() + "/november.csv");
  ClientsWindow window(store, dialog);
  activate(window);

  // Steps back to November before the shortcut, so the export must follow the month shown, not the
  // current one.
  QTest::mouseClick(child<QToolButton>(window, "previousMonth"), Qt::LeftButton);
  QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
  // A shortcut presses its button with a short animation.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.proposed.empty(); }, 2000));
  EXPECT_THAT(dialog.proposed, ElementsAre("AI-usage-11-2025.csv"));
  EXPECT_EQ(readFile(out.path() + "/november.csv"),
            store.exportCSV(f.env.calendar->startOfMonth(kNovember)));
  EXPECT_THAT(readFile(out.path() + "/november.csv"), HasSubstr("\"old\""));
}

TEST(ClientsWindow, AFailedWriteLeavesWhatWasThereAndSaysWhy) {
  struct Case {
    const char* name;
    std::string target;  // below the temporary folder
    const char* reason;
  };
  // Each case names its target and the system's error text, which the message must quote.
  std::vector<Case> cases = {
      {"missing folder", "/missing/bill.csv", "No such file or directory"},
      {"a folder in the way", "/bill.csv", "Is a directory"},
  };
  // The root user ignores directory permissions, so the read-only case runs only for other users.
  if (::geteuid() != 0)  // permissions do not stop root
    cases.push_back({"read-only folder", "/locked/bill.csv", "Permission denied"});

  for (const Case& c : cases) {
    WindowsFixture f;
    f.use("/work/shop", 3, kDecember);
    Store& store = f.scan();
    TempDir out;
    std::filesystem::create_directories(out.path() + "/bill.csv");
    std::ofstream(out.path() + "/bill.csv/inside") << "kept";
    std::filesystem::create_directories(out.path() + "/locked");
    std::ofstream(out.path() + "/locked/bill.csv") << "old bill";
    ::chmod((out.path() + "/locked").c_str(), 0555);
    const Settings before = store.settings();

    ScriptedSaveDialog dialog;
    dialog.answer = QString::fromStdString(out.path() + c.target);
    ClientsWindow window(store, dialog);
    window.show();
    // Calls exportMonth directly instead of clicking the button.
    window.exportMonth();

    // The failure is shown in a message box named exportFailure, which must quote the full target
    // path and the reason.
    auto* message = window.findChild<QMessageBox*>(QStringLiteral("exportFailure"));
    ASSERT_NE(message, nullptr) << c.name;
    EXPECT_THAT(message->text().toStdString(), HasSubstr(out.path() + c.target)) << c.name;
    EXPECT_THAT(message->text().toStdString(), HasSubstr(c.reason)) << c.name;
    EXPECT_TRUE(message->isVisible()) << c.name;
    // Neither the folder in the way nor the old bill is touched, and no partial file appears.
    EXPECT_EQ(readFile(out.path() + "/bill.csv/inside"), "kept") << c.name;
    EXPECT_EQ(readFile(out.path() + "/locked/bill.csv"), "old bill") << c.name;
    EXPECT_THAT(namesIn(out.path()), ElementsAre("bill.csv", "locked")) << c.name;
    EXPECT_EQ(store.settings(), before) << c.name;
    EXPECT_FALSE(f.settingsText()) << c.name;
    ::chmod((out.path() + "/locked").c_str(), 0755);
  }
}

TEST(ClientsWindow, FollowsTheStoreAndLetsGoOfItWhenDestroyed) {
  WindowsFixture f;
  f.use("/work/shop", 3, kDecember);
  Store& store = f.scan();
  ScriptedSaveDialog dialog;
  auto window = std::make_unique<ClientsWindow>(store, dialog);

  // Settings changed through the store, not through the window, must still reach its client rows,
  // markup field and rules table: $3.00 with 50% markup bills $4.50.
  Settings settings = store.settings();
  settings.clientRules = {{Uuid::random(), "Shop Inc", "shop"}};
  settings.markupPercent = 50;
  store.setSettings(settings);
  EXPECT_THAT(clientRows(*window),
              ElementsAre(ClientRow{"Shop Inc", "1 requests", "$3.00", "$4.50"}));
  EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("markup"))->text(), "50");
  EXPECT_EQ(window->findChild<QTableView*>()->model()->index(0, 0).data().toString(), "Shop Inc");

  window.reset();
  store.setSettings(Settings{});  // would touch freed memory if still subscribed
}

TEST(ClientsWindow, EscapeCloses) {
  WindowsFixture f;
  ScriptedSaveDialog dialog;
  ClientsWindow window(*f.store, dialog);
  window.show();
  ASSERT_TRUE(window.isVisible());
  // Escape hides the window.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace zarnivel::ui
