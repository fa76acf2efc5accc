#pragma once

#include <QString>
#include <functional>
#include <vector>

class QMenu;
class QWidget;

namespace zarnivel::ui {

// One entry of the tray item's menu. `label` carries its mnemonic the way
// D-Bus menus write it: "_" before the letter, "__" for a literal underscore.
// A separator has no label and no action.
struct TrayMenuEntry {
  QString label;
  std::function<void()> action;
  bool separator = false;
};

// The tray item's menu, top to bottom. Entry i has the D-Bus menu id i + 1
// (0 is the root).
using TrayMenu = std::vector<TrayMenuEntry>;

// The menu every tray mode offers: "Open Zarnivel" (`openPanel`), "Clients &
// export…" and "Settings…" (`openWindow` with "clients" and "settings"), a
// separator and "Quit" (`quit`). Entries that open a window end in an ellipsis.
TrayMenu standardTrayMenu(std::function<void()> openPanel,
                          std::function<void(const QString& id)> openWindow,
                          std::function<void()> quit);

// A D-Bus menu label as Qt's menus write it: the mnemonic "_" becomes "&", a
// literal "&" becomes "&&" and "__" a single "_".
QString qtMenuText(const QString& label);

// `menu` as a QMenu (owned by `parent`, or by the caller without one), for QSystemTrayIcon's
// context menu and hosts that ask the item to show its own menu. Each entry calls its action when
// triggered.
QMenu* buildQMenu(const TrayMenu& menu, QWidget* parent);

}  // namespace zarnivel::ui
