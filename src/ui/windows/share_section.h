#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/store/store.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zarnivel::ui {

// The "Other computers" part of the Settings window: the share folder (or a
// line saying there is none), the one line of trouble with it when the last
// look found any, the buttons "Share usage through this folder…" and "Stop
// sharing", and one line per other computer seen ("desk-linux · 1,204
// requests · 3 min ago"). Choosing a folder stores it in the settings and
// starts a refresh; stopping removes it (records already shared stay).
//
// Main thread only. Holds the store by reference (it must outlive the
// widget); redraws whenever the store signals.
class ShareSection : public QWidget {
 public:
  // Asks the user for a folder; absent when cancelled. The default is the
  // desktop's folder dialog.
  using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;

  explicit ShareSection(Store& store, QWidget* parent = nullptr, FolderChooser chooser = {});
  ~ShareSection() override;

 private:
  void redraw();
  void choose();
  void stop();

  Store& store_;
  FolderChooser chooser_;
  Store::ObserverId subscription_ = 0;
  QLabel* folder_;
  QLabel* problem_;
  QPushButton* share_;
  QPushButton* stop_;
  QVBoxLayout* computers_;
};

}  // namespace zarnivel::ui
