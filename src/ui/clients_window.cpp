/*
 * An empty widget with the window title and a starting size of 480 by 360.
 */
#include "ui/clients_window.h"

namespace zarnivel::ui {

ClientsWindow::ClientsWindow(Store&, SaveDialog&, QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Clients & export"));
  resize(480, 360);
}

}  // namespace zarnivel::ui
