/*
 * Defines the standard tray menu as a plain list of labelled callbacks and turns such a list into
 * a QMenu, converting D-Bus style mnemonics to Qt's on the way, so one list serves both kinds of
 * menu.
 */
#include "ui/tray/tray_menu.h"

#include <QAction>
#include <QMenu>
#include <utility>

namespace zarnivel::ui {

TrayMenu standardTrayMenu(std::function<void()> openPanel,
                          std::function<void(const QString& id)> openWindow,
                          std::function<void()> quit) {
  TrayMenu menu;
  menu.push_back({QStringLiteral("_Open Zarnivel"), std::move(openPanel)});
  // Both window-opening entries capture their own copy of openWindow and bind their own id, so a
  // single callback serves both.
  menu.push_back({QStringLiteral("_Clients & export…"),
                  [openWindow] { openWindow(QStringLiteral("clients")); }});
  menu.push_back(
      {QStringLiteral("_Settings…"), [openWindow] { openWindow(QStringLiteral("settings")); }});
  // A separator: empty label, no action.
  menu.push_back({QString(), {}, true});
  menu.push_back({QStringLiteral("_Quit"), std::move(quit)});
  return menu;
}

// Walks the label once: "_Clients & export…" becomes "&Clients && export…", and "___a" becomes
// "_&a" (the first pair gives a literal underscore, the third marks a).
QString qtMenuText(const QString& label) {
  QString text;
  text.reserve(label.size() + 2);
  for (qsizetype i = 0; i < label.size(); ++i) {
    const QChar c = label[i];
    if (c == QLatin1Char('&')) {
      text += QLatin1String("&&");
    } else if (c == QLatin1Char('_') && i + 1 < label.size() && label[i + 1] == QLatin1Char('_')) {
      // The pair is consumed together, so its second underscore cannot start a mnemonic.
      text += QLatin1Char('_');
      ++i;
    } else if (c == QLatin1Char('_')) {
      text += QLatin1Char('&');
    } else {
      text += c;
    }
  }
  return text;
}

QMenu* buildQMenu(const TrayMenu& menu, QWidget* parent) {
  auto* qmenu = new QMenu(parent);
  for (const TrayMenuEntry& entry : menu) {
    if (entry.separator) {
      qmenu->addSeparator();
      continue;
    }
    QAction* action = qmenu->addAction(qtMenuText(entry.label));
    // The menu is the connection's context, so the slot goes away with the menu. The entry's
    // action is copied in, and an empty one does nothing when triggered.
    QObject::connect(action, &QAction::triggered, qmenu, [run = entry.action] {
      if (run) run();
    });
  }
  return qmenu;
}

}  // namespace zarnivel::ui
