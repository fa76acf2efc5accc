#include "core/store/store.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/store/kept_records.h"
#include "core/store/merge_records.h"

namespace zarnivel {

Store::Store(StoreMode mode, StoreEnvironment env)
    : env_(std::move(env)),
      scanner_(std::make_shared<Scanner>(env_.paths.logRoots(), env_.clock)),
      settingsFile_(std::make_unique<SettingsFile>(
          env_.paths.settingsFolder, env_.paths.mayCreate(env_.paths.settingsFolder))),
      lifetime_(std::make_shared<Store*>(this)) {
  if (!env_.paths.stateFolder.empty() && env_.paths.mayCreate(env_.paths.stateFolder))
    alertMemory_ = AlertMemory(env_.paths.stateFolder + "/alerts");
  settings_ = settingsFile_->load();
  readLimits();
  if (const std::string ledger = env_.paths.ledgerPath();
      !ledger.empty() && env_.paths.mayCreate(env_.paths.dataFolder)) {
    history_ = std::make_shared<UsageHistory>(ledger);
    share_ = std::make_shared<share::ShareSync>(ledger, env_.clock);
  }
  if (mode != StoreMode::Live) return;
  refresh();
  std::weak_ptr<Store*> alive = lifetime_;
  timer_ = env_.scheduler.scheduleRepeating(kRefreshIntervalSeconds, [alive] {
    if (auto store = alive.lock()) (*store)->refresh();
  });
  env_.notifier.requestPermission();
}

Store::~Store() = default;

void Store::signal() {
  figuresStale_ = true;
  // Copy so an observer may subscribe or unsubscribe while being called.
  auto observers = observers_;
  for (auto& [id, observer] : observers)
    observer();
}

Store::ObserverId Store::subscribe(Observer observer) {
  ObserverId id = nextObserverId_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void Store::unsubscribe(ObserverId id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

const std::string& Store::settingsPath() const {
  return settingsFile_->path();
}

// Observers are called synchronously, so each field is assigned before they
// are told.
void Store::setSettings(Settings settings) {
  settings_ = std::move(settings);
  signal();
  settingsFile_->save(settings_);
}

void Store::setRecords(std::vector<UsageRecord> records) {
  records_ = std::move(records);
  trimSpareRoom(records_);
  signal();
}

void Store::setLastScan(Instant t) {
  lastScan_ = t;
  signal();
}

void Store::setScanning(bool scanning) {
  scanning_ = scanning;
  signal();
}

void Store::scanNow(bool rescan) {
  figuresStale_ = true;
  mayResume_ = false;  // the scanner below goes on from what it read
  std::optional<UsageHistory::Resumed> resumed;
  if (history_ && !rescan) resumed = history_->resume(*scanner_);
  if (history_ && rescan) history_->rewriteReadings();
  std::vector<UsageRecord> found = scanner_->scan();
  // The prompts of this week's kept records are what anything shows of them.
  const Instant promptsSince = std::min(weekStart(), env_.clock.now() - 8 * 86400.0);
  if (resumed && (!history_->confirm(*resumed, *scanner_) ||
                  !UsageHistory::readPrompts(*resumed, promptsSince))) {
    // What was read touched what the kept readings hold: everything anew.
    resumed.reset();
    scanner_ = std::make_shared<Scanner>(env_.paths.logRoots(), env_.clock);
    found = scanner_->scan();
  }
  std::vector<UsageRecord> kept;
  if (history_) {
    history_->load();
    history_->stage(found, *scanner_);
    kept = resumed ? std::move(resumed->kept) : history_->recover();
  }
  if (resumed) {
    // The records the resumed logs gave in earlier runs count as found now.
    found.insert(found.end(), std::make_move_iterator(resumed->held.begin()),
                 std::make_move_iterator(resumed->held.end()));
    resumed.reset();
  }
  sortByDate(found);
  keptKeys_.clear();
  bool changed = false;
  for (std::string& key : joinKept(found, std::move(kept), changed))
    keptKeys_.insert(std::move(key));
  sharedKeys_.clear();
  if (share_) {
    const std::string shareFolder = settings_.shareFolder.value_or(std::string());
    // Other computers' records are kept in the ledger too.
    if (!shareFolder.empty()) history_->makeLedger();
    joinShared(found, share_->importNew(shareFolder));
    shareStatus_ = share_->status();
  }
  // The list grew while the scan ran and may have up to as much room again
  // spare; a store kept for long holds no more than its records.
  found.shrink_to_fit();
  setRecords(std::move(found));
  readLimits();
  calibrateFromLimits();
}

bool Store::takeRecentFromLedger() {
  if (!history_ || !settings_.shareFolder.value_or(std::string()).empty()) return false;
  readLimits();
  const Instant now = env_.clock.now();
  const CurrentLimits official = limits();
  // The burn rate looks back less than a day. The window is decided by the
  // records of the last day and by the window the oldest record opens, which
  // ends before that day began; so does the window of any record at least
  // six hours older than the day, which can stand in for the oldest.
  Instant since = std::min({env_.calendar.startOfDay(now), weekAt(now, official).first,
                            now - kSecondsPerDay});
  // Claude Code's window, when it sets one (records_ are not read yet).
  if (const std::optional<Window> window = currentWindowAt(now))
    since = std::min(since, window->start);
  const Instant before = now - kSecondsPerDay - 6 * kSecondsPerHour;
  std::optional<std::vector<UsageRecord>> recent =
      history_->recentIfUntouched(env_.paths.logRoots(), since, before);
  if (!recent) return false;
  figuresStale_ = true;
  mayResume_ = false;
  sortByDate(*recent);
  keptKeys_.clear();
  sharedKeys_.clear();
  setRecords(std::move(*recent));
  calibrateFromLimits();
  return true;
}

void Store::saveHistory() {
  if (!history_) return;
  history_->write();
  if (share_) {
    share_->publish(settings_.shareFolder.value_or(std::string()));
    shareStatus_ = share_->status();
  }
  history_->close();
}

std::string Store::ledgerProblem() const {
  return history_ ? history_->problem() : std::string();
}

std::vector<std::string> Store::takeLedgerSetAside() {
  return history_ ? history_->takeSetAside() : std::vector<std::string>();
}

namespace {

Store::Kept countKeys(const std::vector<UsageRecord>& records,
                      const std::unordered_set<std::string>& keys) {
  Store::Kept kept;
  if (keys.empty()) return kept;
  for (const UsageRecord& record : records) {
    if (keys.count(std::string(std::string_view(record.key))) == 0) continue;
    ++kept.count;
    kept.cost += record.cost;
  }
  return kept;
}

}  // namespace

Store::Kept Store::keptFromLedger() const {
  return countKeys(records_, keptKeys_);
}

Store::Kept Store::fromOtherComputers() const {
  return countKeys(records_, sharedKeys_);
}

bool Store::joinShared(std::vector<UsageRecord>& records, share::ShareImport imported) {
  // Another computer's records already here came from the ledger as kept
  // ones (the ledger holds them like records of deleted logs).
  for (const UsageRecord& record : imported.fromOthers) {
    std::string key(std::string_view(record.key));
    if (keptKeys_.erase(key) != 0) sharedKeys_.insert(std::move(key));
  }
  bool changed = false;
  bool raised = false;
  // A record of this computer's (scanned or kept) is never changed by another's.
  auto othersOnly = [this](const UsageRecord& held) {
    return sharedKeys_.count(std::string(std::string_view(held.key))) != 0;
  };
  for (std::string& key : joinKept(records, std::move(imported.fromOthers), changed, othersOnly))
    sharedKeys_.insert(std::move(key));
  for (std::string& key : joinKept(records, std::move(imported.raised), raised))
    keptKeys_.insert(std::move(key));
  return changed || raised;
}

std::string_view lastPathComponent(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return path;
  return path.substr(slash + 1);
}

}  // namespace zarnivel
