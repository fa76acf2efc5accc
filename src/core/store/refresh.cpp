#include <memory>
#include <utility>

#include "core/store/merge_records.h"
#include "core/store/store.h"

namespace zarnivel {

void Store::refresh() {
  // One scan at a time: a call while a scan runs is dropped, not queued.
  if (scanning_) return;
  setScanning(true);
  // The background half holds the scanner itself, so a store destroyed
  // mid-scan leaves a scanner that finishes alone; the result is then dropped
  // on the main thread because the store's lifetime token has expired.
  std::shared_ptr<Scanner> scanner = scanner_;
  std::weak_ptr<Store*> alive = lifetime_;
  Scheduler* scheduler = &env_.scheduler;
  scheduler->runInBackground([scanner = std::move(scanner), alive = std::move(alive), scheduler] {
    scheduler->postToMain([alive, fresh = scanner->scan()]() mutable {
      if (std::shared_ptr<Store*> store = alive.lock()) (*store)->applyScan(std::move(fresh));
    });
  });
}

void Store::applyScan(std::vector<UsageRecord> fresh) {
  if (!fresh.empty()) {
    // Nobody reads records_ between the move and the assignment: observers
    // are told only by setRecords.
    std::vector<UsageRecord> merged = std::move(records_);
    mergeByDate(merged, std::move(fresh));
    setRecords(std::move(merged));
  }
  setLastScan(env_.clock.now());
  setScanning(false);
  checkAlerts();
}

}  // namespace zarnivel
