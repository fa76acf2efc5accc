#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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
  const bool mayResume = std::exchange(mayResume_, false) && history != nullptr;
  // The prompts of this week's kept records are what anything shows of them.
  const Instant promptsSince = std::min(weekStart(), env_.clock.now() - 8 * 86400.0);
  std::vector<std::string> roots = env_.paths.logRoots();
  const Clock* clock = &env_.clock;
  scheduler->runInBackground([scanner = std::move(scanner), history = std::move(history),
                              share = std::move(share), shareFolder = std::move(shareFolder),
                              alive = std::move(alive), scheduler, mayResume, promptsSince,
                              roots = std::move(roots), clock]() mutable {
    std::optional<UsageHistory::Resumed> resumed;
    // Set when the logs are read anew by another scanner than the store's.
    bool anew = false;
    if (mayResume) {
      // The tray's first figures come from here: soon rather than thrifty.
      resumed = history->resume(*scanner, UsageHistory::How::Soon);
      if (resumed && !UsageHistory::readPrompts(*resumed, promptsSince, UsageHistory::How::Soon)) {
        resumed.reset();
        anew = true;
      }
    }
    if (resumed) {
      // Room for the kept records too, so that the list the store keeps has
      // no spare room to give back.
      std::vector<UsageRecord> start;
      start.reserve(resumed->held.size() + resumed->kept.size());
      start.assign(resumed->held.begin(), resumed->held.end());
      sortByDate(start);
      bool changed = false;
      std::unordered_set<std::string> keptKeys;
      for (std::string& key : joinKept(start, resumed->kept, changed))
        keptKeys.insert(std::move(key));
      scheduler->postToMain(
          [alive, start = std::move(start), keptKeys = std::move(keptKeys)]() mutable {
            if (std::shared_ptr<Store*> store = alive.lock())
              (*store)->applyStart(std::move(start), std::move(keptKeys));
          });
    }
    if (anew) scanner = std::make_shared<Scanner>(roots, *clock);
    std::vector<UsageRecord> fresh = scanner->scan();
    if (resumed && !history->confirm(*resumed, *scanner)) {
      // What was read touched what the kept readings hold: everything anew.
      resumed.reset();
      anew = true;
      scanner = std::make_shared<Scanner>(roots, *clock);
      fresh = scanner->scan();
    }
    if (history) history->stage(fresh, *scanner);
    if (resumed || anew) {
      Whole whole;
      for (const Scanner::ReadFile& file : scanner->lastRead()) {
        std::vector<SharedText>& keys = whole.keysOfLog[file.path];
        for (size_t i = file.firstRecord; i < file.firstRecord + file.records && i < fresh.size();
             ++i)
          keys.push_back(fresh[i].key);
      }
      std::vector<UsageRecord> kept;
      if (resumed) {
        for (size_t i = 0; i < resumed->held.size(); ++i)
          whole.keysOfLog[resumed->files[resumed->originOf[i]]].push_back(resumed->held[i].key);
        // The records the resumed logs gave in earlier runs count as found now.
        fresh.insert(fresh.end(), std::make_move_iterator(resumed->held.begin()),
                     std::make_move_iterator(resumed->held.end()));
        kept = std::move(resumed->kept);
        resumed.reset();
      }
      sortByDate(fresh);
      bool changed = false;
      for (std::string& key : joinKept(fresh, std::move(kept), changed))
        whole.keptKeys.insert(std::move(key));
      fresh.shrink_to_fit();
      whole.records = std::move(fresh);
      if (anew) whole.scanner = scanner;
      scheduler->postToMain([alive, whole = std::move(whole)]() mutable {
        if (std::shared_ptr<Store*> store = alive.lock()) (*store)->applyWhole(std::move(whole));
      });
    } else {
      LogChanges changes{scanner->lastForgotten(), {}};
      for (const Scanner::ReadFile& file : scanner->lastRead()) {
        LogChanges::Read& read = changes.read.emplace_back();
        read.path = file.path;
        read.first = file.firstRecord;
        read.records = file.records;
        read.fromStart = file.fromStart;
        for (const Scanner::ReadFile::Repeat& repeat : file.repeats)
          read.repeats.push_back(repeat.key);
      }
      // The scan's figures go on screen before the ledger is touched.
      scheduler->postToMain(
          [alive, fresh = std::move(fresh), changes = std::move(changes)]() mutable {
            if (std::shared_ptr<Store*> store = alive.lock())
              (*store)->applyScan(std::move(fresh), changes);
          });
    }
    // What the scan read is staged and handed over; the next scan reads anew.
    scanner->releaseLastRead();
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

void Store::applyScan(std::vector<UsageRecord> fresh, const LogChanges& changes) {
  // The records of logs that are gone, or were read again from their start,
  // are kept ones now, as a report counts them, unless their keys are found
  // in what was read.
  std::vector<SharedText> leaving;
  auto leave = [&](const std::string& path) {
    auto found = keysOfLog_.find(path);
    if (found == keysOfLog_.end()) return;
    for (SharedText& key : found->second)
      leaving.push_back(std::move(key));
    keysOfLog_.erase(found);
  };
  for (const std::string& path : changes.gone)
    leave(path);
  for (const LogChanges::Read& read : changes.read)
    if (read.fromStart) leave(read.path);
  std::unordered_set<std::string_view> present;
  for (const LogChanges::Read& read : changes.read) {
    std::vector<SharedText>& keys = keysOfLog_[read.path];
    for (size_t i = read.first; i < read.first + read.records && i < fresh.size(); ++i) {
      keys.push_back(fresh[i].key);
      if (!leaving.empty()) present.insert(fresh[i].key.view());
    }
    for (const SharedText& key : read.repeats) {
      const bool wasKept = !keptKeys_.empty() && keptKeys_.erase(key.str()) != 0;
      if (!leaving.empty()) present.insert(key.view());
      if (wasKept) keys.push_back(key);
    }
  }
  for (const SharedText& key : leaving) {
    if (present.count(key.view()) == 0) keptKeys_.insert(std::string(key.view()));
  }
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

void Store::applyStart(std::vector<UsageRecord> records,
                       std::unordered_set<std::string> keptKeys) {
  keptKeys_ = std::move(keptKeys);
  setRecords(std::move(records));
}

void Store::applyWhole(Whole whole) {
  if (whole.scanner) scanner_ = std::move(whole.scanner);
  keptKeys_ = std::move(whole.keptKeys);
  keysOfLog_ = std::move(whole.keysOfLog);
  setRecords(std::move(whole.records));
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
