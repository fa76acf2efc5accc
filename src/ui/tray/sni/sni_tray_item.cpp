/*
 * Adapts StatusNotifierItem to the TrayItem interface: the constructor creates the item as a child
 * and forwards its two host signals, and setLook pushes a TrayLook into it.
 */
#include "ui/tray/sni/sni_tray_item.h"

#include <utility>

namespace zarnivel::ui {

SniTrayItem::SniTrayItem(QDBusConnection bus, SniOptions options, QObject* parent)
    : TrayItem(parent), item_(new StatusNotifierItem(std::move(bus), std::move(options), this)) {
  connect(item_, &StatusNotifierItem::activated, this, &TrayItem::activated);
  connect(item_, &StatusNotifierItem::menuRequested, this, &TrayItem::menuRequested);
}

void SniTrayItem::setLook(const TrayLook& look) {
  item_->setIconText(look.iconText);
  item_->setToolTipText(look.toolTip);
  item_->setIconLevel(look.level);
  // setLabel goes last because the icon text and level set just above take effect only when
  // setLabel redraws.
  item_->setLabel(look.title, look.fraction);
}

}  // namespace zarnivel::ui
