/*
 * Defines the out-of-line destructor and a default showMessage() that ignores its arguments.
 */
#include "ui/tray/tray_item.h"

namespace zarnivel::ui {

TrayItem::~TrayItem() = default;

void TrayItem::showMessage(const QString&, const QString&) {}

}  // namespace zarnivel::ui
