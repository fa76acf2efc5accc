#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "core/store/store.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zarnivel::ui {

class FittingScrollArea;

// The "Zarnivel settings" window, a grouped form that opens 480 px wide and as
// tall as its content, title bar included within the work area (in a work
// area too short for it, the form scrolls); the user may resize it: calibration (the
// source and age of Claude Code's own figures while they are in use, the
// switch for calibrating from them, and the two /usage percentages typed by
// hand), the weekly reset, what the menu bar shows, starting at login, other
// computers sharing usage, and fixed texts about alerts and privacy. Every
// control but the two percentage fields (the check box included) edits the
// store's settings at once (which saves the file); the fields are read only
// when Calibrate is pressed. The typed texts and "Saved" live as long as the
// window. "Start Zarnivel at login" writes or removes the XDG autostart entry
// (starting this program's executable) and shows whether the entry exists,
// read again at every showing.
//
// Main thread only. Holds the store by reference (it must outlive the window);
// subscribes to the store when built and unsubscribes when destroyed. Escape
// closes it; whether closing deletes it is the opener's choice.
class SettingsWindow : public QWidget {
 public:
  explicit SettingsWindow(Store& store, QWidget* parent = nullptr);
  ~SettingsWindow() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();
  void calibrate();
  void automaticToggled(bool on);
  void weekdayChosen(int index);
  void hourChosen(int hour);
  void segmentToggled(QAbstractButton* segment, bool checked);
  void autostartToggled(bool on);
  void showAutostart();
  void fitHeight();

  Store& store_;
  Store::ObserverId subscription_ = 0;

  QLabel* limitsSource_;
  QCheckBox* automatic_;
  QLineEdit* windowPercent_;
  QLineEdit* weekPercent_;
  QPushButton* calibrate_;
  QLabel* saved_;
  QComboBox* weekday_;
  QLabel* hourLabel_;
  // Says that Claude Code's reading sets the week, while it does.
  QLabel* weekSetBy_;
  QSpinBox* hour_;
  QButtonGroup* segments_;
  QCheckBox* autostart_;
  FittingScrollArea* scroll_;
};

// The text of the privacy section, naming the folder the logs are read from
// and, when there is one, the ledger file at `ledgerPath` (written with "~"
// for the home folder `home`).
QString privacyText(const std::string& ledgerPath = {}, const std::string& home = {});

}  // namespace zarnivel::ui
