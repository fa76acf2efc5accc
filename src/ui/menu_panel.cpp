/*
 * A frameless tool window with three buttons: two ask the opener for the clients and settings
 * windows, activated, and the third calls the quit callback. showAt centres the window under the
 * anchor, 12 pixels below it, clamped into the work area of the screen under the anchor, or of the
 * primary screen when none is.
 */
#include "ui/menu_panel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <algorithm>
#include <QPushButton>

namespace zarnivel::ui {

MenuPanel::MenuPanel(Store& store, WindowOpener& opener, std::function<void()> quit,
                     QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), store_(store) {
  setObjectName(QStringLiteral("menuPanel"));
  setFixedWidth(360);
  auto* layout = new QHBoxLayout(this);
  auto* clients = new QPushButton(QStringLiteral("Clients && export"), this);
  auto* settings = new QPushButton(QStringLiteral("Settings"), this);
  auto* quitButton = new QPushButton(QStringLiteral("Quit"), this);
  layout->addWidget(clients);
  layout->addWidget(settings);
  layout->addStretch();
  layout->addWidget(quitButton);
  connect(clients, &QPushButton::clicked, this,
          [&opener] { opener.openWindow(QStringLiteral("clients"), true); });
  connect(settings, &QPushButton::clicked, this,
          [&opener] { opener.openWindow(QStringLiteral("settings"), true); });
  connect(quitButton, &QPushButton::clicked, this, [quit = std::move(quit)] { quit(); });
}

void MenuPanel::showAt(QPoint anchor) {
  // adjustSize comes first so that width() and height() below hold the laid-out size.
  adjustSize();
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  if (QScreen* screen = QGuiApplication::screenAt(anchor)) area = screen->availableGeometry();
  // For example, an anchor at x 100 with a width of 360 gives a left edge of -80, which is clamped
  // up to the area's left edge.
  move(std::clamp(anchor.x() - width() / 2, area.left(), area.right() - width()),
       std::clamp(anchor.y() + 12, area.top(), area.bottom() - height()));
  show();
  raise();
  activateWindow();
}

}  // namespace zarnivel::ui
