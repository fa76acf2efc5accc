#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>

#include "core/store/store.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace zarnivel::ui {

class FittingScrollArea;
class MeterView;
class PanelSection;
class PointerPresses;
class WindowOpener;

// The drop-down panel of the tray item: today's cost, the 5-hour window and
// week gauges, the week's most expensive prompts, the month's clients, the
// what-if line, and the buttons that open the windows and quit.
//
// A frameless tool window 360 px wide (a tool window, unlike a popup, is seen
// by screen readers). Like a desktop menu, it closes on the next press
// outside it: on the desktop, another window, the tray item, or another of
// the program's windows. While shown it watches the pointer's buttons on the
// X display and the program's own windows for presses; the press itself
// still goes where it was aimed. It also closes on Escape,
// when it loses activation after having had it, and after opening a window.
// It is as tall as its content whenever the screen has room, and never
// extends past the screen it opens on (on a screen too short for it, its
// content scrolls).
//
// With no record at all, once the first scan has ended, the two lists give
// way to one line naming the folders where logs were looked for.
//
// Every figure is computed from the store. While the panel is shown, a change
// signal of the store rebuilds it once the event loop runs again (signals of
// one turn are coalesced); while hidden, a change costs nothing but a flag,
// and showing rebuilds it. It only reads the store; its side effects are
// opening windows through `opener` and calling `quit`.
//
// Main thread only. The store and the opener must outlive the panel; the
// panel subscribes to the store on construction and unsubscribes on
// destruction. Child widgets carry object names (header.title, header.today,
// header.scanning, meter.window, meter.week, calibrationHint, emptyState,
// section.prompts, section.clients, whatIf, clientsButton, settingsButton, quitButton, footnote).
class MenuPanel : public QWidget {
  Q_OBJECT

 public:
  MenuPanel(Store& store, WindowOpener& opener, std::function<void()> quit,
            QWidget* parent = nullptr);
  ~MenuPanel() override;

  // Recomputes the panel, places it below the anchor (a point in global
  // coordinates, such as the click on the tray item), or above it when there
  // is no room below, inside the available area of the screen that contains
  // the anchor (the primary screen when none does), then shows, raises and
  // activates it. Showing it again moves it. Within a moment of a press
  // outside having closed it, does nothing: that press was the start of a
  // click on the tray item, whose end asks for the panel again.
  void showAt(QPoint anchor);
  // The same for a tray item whose geometry is known (an XEmbed tray's
  // icon): below the item and the work area's top edge (the panel's strut),
  // or above the item and the work area's bottom edge for a bottom tray; never
  // over a panel (see panelPlacement()).
  void showAt(const QRect& anchor);

  static constexpr int kWidth = 360;

  // True while the panel is the frameless drop-down (its default). Made an
  // ordinary window (where there is no tray) it is the program's only window:
  // it then closes neither on Escape nor on losing activation nor after
  // opening another window.
  bool isDropDown() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWidgets();
  void applyColours();
  void storeChanged();
  void rebuild();
  void fitHeight();
  void place();
  void openAndActivate(const QString& id);
  bool pressedOutside(QObject* receiver, QEvent* event) const;

  Store& store_;
  WindowOpener& opener_;
  std::function<void()> quit_;
  Store::ObserverId subscription_ = 0;

  bool dirty_ = true;                  // figures not computed since the last change or hide
  bool rebuildPending_ = false;        // a rebuild is queued for the next event loop turn
  bool hadActivation_ = false;         // active at some point since it was last shown
  QElapsedTimer closedByPress_;        // since a press outside last closed it
  PointerPresses* presses_ = nullptr;  // presses anywhere on the display, while shown
  QRect anchor_;                       // the tray item, or a 1x1 rectangle at the click
  bool anchored_ = false;

  FittingScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QLabel* today_ = nullptr;
  QProgressBar* scanning_ = nullptr;
  MeterView* windowMeter_ = nullptr;
  MeterView* weekMeter_ = nullptr;
  QPushButton* hint_ = nullptr;
  PanelSection* prompts_ = nullptr;
  PanelSection* clients_ = nullptr;
  QLabel* whatIf_ = nullptr;
  QLabel* emptyState_ = nullptr;
  QLabel* footnote_ = nullptr;
  QWidget* dividers_[2] = {nullptr, nullptr};
};

}  // namespace zarnivel::ui
