#pragma once

#include <QWidget>

#include "core/platform/instant.h"
#include "core/store/store.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTableView;

namespace zarnivel::ui {

class ClientRulesModel;
class DailyChart;
class GroupedBox;
class SaveDialog;

// The "Clients & export" window: the client rules and the markup (each edit
// saved at once through the store), the month on show with its clients'
// costs and billable amounts and its most expensive unassigned projects, and
// the export of that month as a CSV file. It starts on the current month and
// keeps no figures of its own: everything shown is read from the store again
// on each of its change signals. It opens as large as the work area allows
// (720 x 760 at most, never below 640 x 560) and may be resized; the month's
// chart and the two lists share a splitter in which the chart gives way, down
// to nothing, so that five unassigned project rows stay in view, until the
// user moves the handle. An empty rules table says how to add a rule.
//
// Main thread only. Holds the store and the dialog by reference (both must
// outlive the window); subscribes to the store when built and unsubscribes when
// destroyed. Escape closes it; whether closing deletes it is the opener's
// choice.
class ClientsWindow : public QWidget {
 public:
  ClientsWindow(Store& store, SaveDialog& dialog, QWidget* parent = nullptr);
  ~ClientsWindow() override;

  // The export: asks the dialog for a location for the month on show and
  // writes the month's CSV text there, replacing any file. A cancelled dialog
  // writes nothing; a failed write leaves what was there and says so in a
  // message box (object name "exportFailure") naming the file and the reason.
  void exportMonth();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void redraw();
  void showMonth(int offset);
  void addClient();
  void removeLast();
  void markupEdited(const QString& text);
  void showMarkup(bool finished);
  void showFigures();
  QWidget* addClientRow();
  QWidget* addProjectRow();
  // The lists' height with kProjectRowsInView unassigned project rows.
  int listsHeightWanted() const;
  // Shares the split between the chart and the lists: the lists get what
  // they want (up to five project rows), the chart the rest, or nothing when
  // the rest is too low for it.
  void shareSplit();

  Store& store_;
  SaveDialog& dialog_;
  Store::ObserverId subscription_ = 0;
  Instant month_;  // a date inside the month on show

  ClientRulesModel* rules_;
  QTableView* table_;
  QPushButton* removeLast_;
  QLineEdit* markup_;
  QLabel* monthTitle_;
  GroupedBox* clients_;
  GroupedBox* projects_;
  DailyChart* chart_;
  QSplitter* split_;
  QScrollArea* sections_;
  QLabel* emptyRules_;
  bool splitChosen_ = false;
  bool splitDragged_ = false;
};

}  // namespace zarnivel::ui
