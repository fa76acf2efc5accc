#include <memory>
#include <utility>

#include "core/store/kept_records.h"
#include "core/store/merge_records.h"
#include "core/store/store.h"

namespace zarnivel {

void Store::refresh() {
  // One scan at a time: a call while a scan runs is dropped, not queued.
  if (scanning_) return;
  readLimits();
  setScanning(true);
  // The background half holds the scanner itself, so a store destroyed
  // mid-scan leaves a scanner that finishes alone; the result is then dropped
  // on the main thread because the store's lifetime token has expired.
  std::shared_ptr<Scanner> scanner = scanner_;
  std::shared_ptr<UsageHistory> history = history_;
  std::shared_ptr<share::ShareSync> share = share_;
  std::string shareFolder = settings_.shareFolder.value_or(std::string());
  std::weak_ptr<Store*> alive = lifetime_;
  Scheduler* scheduler = &env_.scheduler;
  scheduler->runInBackground([scanner = std::move(scanner), history = std::move(history),
                              share = std::move(share), shareFolder = std::move(shareFolder),
                              alive = std::move(alive), scheduler] {
    std::vector<UsageRecord> fresh = scanner->scan();
    if (history) history->stage(fresh, *scanner);
    // The scan's figures go on screen before the ledger is touched.
    scheduler->postToMain([alive, fresh = std::move(fresh)]() mutable {
      if (std::shared_ptr<Store*> store = alive.lock()) (*store)->applyScan(std::move(fresh));
    });
    if (!history) return;
    std::vector<UsageRecord> kept = history->recover();
    if (!kept.empty()) {
      scheduler->postToMain([alive, kept = std::move(kept)]() mutable {
        if (std::shared_ptr<Store*> store = alive.lock()) (*store)->applyKept(std::move(kept));
      });
    }
    history->write();
    if (!share) return;
    // Other computers' records are kept in the ledger too.
    if (!shareFolder.empty()) history->makeLedger();
    // Other computers' records first, then this computer's new ones out.
    share::ShareImport imported = share->importNew(shareFolder);
    share->publish(shareFolder);
    scheduler->postToMain(
        [alive, imported = std::move(imported), status = share->status()]() mutable {
          if (std::shared_ptr<Store*> store = alive.lock()) {
            (*store)->applyShared(std::move(imported), std::move(status));
          }
        });
  });
}

void Store::applyScan(std::vector<UsageRecord> fresh) {
  if (!fresh.empty()) {
    // Nobody reads records_ between the move and the assignment: observers
    // are told only by setRecords.
    std::vector<UsageRecord> merged = std::move(records_);
    replaceKept(merged, fresh, keptKeys_);
    replaceKept(merged, fresh, sharedKeys_, false);
    mergeByDate(merged, std::move(fresh));
    setRecords(std::move(merged));
  }
  setLastScan(env_.clock.now());
  setScanning(false);
  calibrateFromLimits();
  checkAlerts();
}

void Store::applyKept(std::vector<UsageRecord> kept) {
  std::vector<UsageRecord> merged = std::move(records_);
  bool changed = false;
  for (std::string& key : joinKept(merged, std::move(kept), changed))
    keptKeys_.insert(std::move(key));
  if (!changed) {
    records_ = std::move(merged);
    return;
  }
  setRecords(std::move(merged));
  calibrateFromLimits();
  checkAlerts();
}

}  // namespace zarnivel

namespace zarnivel {

void Store::applyShared(share::ShareImport imported, share::ShareStatus status) {
  std::vector<UsageRecord> merged = std::move(records_);
  const bool changed = joinShared(merged, std::move(imported));
  const bool statusChanged = !(status == shareStatus_);
  // Said once: the running program learns it from the look that took a new id.
  if (!status.notice.empty() && status.notice != shareStatus_.notice)
    env_.notifier.post("share-new-id", "Zarnivel shares under a new computer id", status.notice);
  shareStatus_ = std::move(status);
  if (!changed) {
    records_ = std::move(merged);
    if (statusChanged) signal();
    return;
  }
  setRecords(std::move(merged));
  checkAlerts();
}

}  // namespace zarnivel
