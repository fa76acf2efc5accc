#pragma once

#include <QDBusConnection>

#include "ui/tray/sni/status_notifier_item.h"
#include "ui/tray/tray_item.h"

namespace zarnivel::ui {

// The tray item as a StatusNotifierItem (see StatusNotifierItem): the host's
// Activate becomes activated(), its ContextMenu menuRequested(); anchor() is
// where the host last reported the item.
class SniTrayItem final : public TrayItem {
  Q_OBJECT

 public:
  SniTrayItem(QDBusConnection bus, SniOptions options, QObject* parent = nullptr);

  // Exports the item and registers it with the watcher; false when it could
  // not be exported (an object path is taken).
  bool start() { return item_->start(); }

  StatusNotifierItem& item() const { return *item_; }

  void setLook(const TrayLook& look) override;
  std::optional<QPoint> anchor() const override { return item_->anchor(); }

 private:
  StatusNotifierItem* item_;
};

}  // namespace zarnivel::ui
