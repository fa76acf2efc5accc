#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/figures/figures.h"
#include "core/history/usage_history.h"
#include "core/limits/claude_cache.h"
#include "core/limits/limit_reading.h"
#include "core/platform/calendar.h"
#include "core/platform/clock.h"
#include "core/platform/instant.h"
#include "core/platform/notifier.h"
#include "core/platform/paths.h"
#include "core/platform/scheduler.h"
#include "core/records/usage_record.h"
#include "core/records/window.h"
#include "core/scan/scanner.h"
#include "core/share/share_sync.h"
#include "core/store/alert_memory.h"
#include "core/store/bucket.h"
#include "core/store/settings.h"

namespace zarnivel {

// The outside world of a store. Every object referred to must outlive the store
// and any background scan it started.
struct StoreEnvironment {
  const Clock& clock;
  const LocalCalendar& calendar;
  Paths paths;
  Scheduler& scheduler;
  Notifier& notifier;
};

// How a store runs. A live store refreshes by itself: it starts the first
// refresh at once, rescans every kRefreshIntervalSeconds and asks for
// notification permission. A passive store does nothing until asked: its
// owner calls scanNow() and saveHistory() (the report, the tables, the status
// line and tests).
enum class StoreMode { Live, Passive };

// How often a live store scans the logs again.
inline constexpr double kRefreshIntervalSeconds = 30.0;

// How long a snapshot of the figures is reused while nothing changed.
inline constexpr double kFiguresMaxAge = 1.0;

// The one stateful object: the scanner, every record seen so far (sorted by
// date, oldest first; equal dates in the order the store learned of them), the
// settings and the alert memory. Everything but the background half of a
// refresh runs on the thread that created the store (the main thread). Figures
// are computed afresh from records, settings and clock at every call.
class Store {
 public:
  using Observer = std::function<void()>;
  using ObserverId = uint64_t;

  // Builds the store: empty records, lastScan in the distant past, a new scanner
  // rooted at paths.logRoots(), the settings folder created and the settings
  // loaded (defaults when missing or unusable; observers are not told). A
  // StoreMode::Live store then starts the first refresh, schedules the
  // 30-second timer and asks for notification permission, in that order. The usage ledger at
  // paths.ledgerPath() (none when that is empty) is not touched here.
  Store(StoreMode mode, StoreEnvironment env);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- Published state; every assignment signals all observers. ---
  const std::vector<UsageRecord>& records() const { return records_; }
  const Settings& settings() const { return settings_; }
  // Replaces the whole record: signals observers, then saves the file (a failed
  // save keeps the new record in memory).
  void setSettings(Settings settings);
  Instant lastScan() const { return lastScan_; }
  bool scanning() const { return scanning_; }

  // Observers are told of every change; they read figures() for what to show.
  ObserverId subscribe(Observer observer);
  void unsubscribe(ObserverId id);

  const Scanner& scanner() const { return *scanner_; }
  const std::string& settingsPath() const;
  const StoreEnvironment& environment() const { return env_; }

  // Runs the scanner synchronously and replaces `records` with its result
  // sorted stably by date, joined by the ledger's records of logs that are gone
  // and by other computers' records (see refresh()). Touches neither `scanning` nor `lastScan`.
  // Only for a passive store; saveHistory() then writes the ledger.
  // Logs the ledger kept a reading of are read on from there (UsageHistory::
  // resume), with the same result as reading them whole; `rescan` reads
  // every log from its start.
  void scanNow(bool rescan = false);
  // Instead of scanNow(), for a one-shot that shows only the period figures
  // (today, the 5-hour window, the week, the burn rate: what the status file
  // and a bar carry): when no share folder is set and every log is as the
  // ledger's kept readings left it (UsageHistory::recentIfUntouched), takes
  // the ledger's records of the earliest of those periods on, without reading
  // any log. Those figures are then the ones scanNow() gives; the top prompts
  // and the month's clients are not (no prompt texts, not the whole month).
  // False, with nothing changed, when scanNow() is needed.
  bool takeRecentFromLedger();
  // Writes what the ledger lacks from scanNow(), then this computer's records
  // not yet shared into the share folder, and closes the ledger file.
  // May wait for another process's write up to the ledger's busy timeout; a
  // failure changes nothing in memory.
  void saveHistory();
  // Why what the last saveHistory() had to write is not in the ledger
  // ("permission denied", ...), or empty when it is all there.
  std::string ledgerProblem() const;
  // The names ledger files that were no usable ledger (a file of another
  // program, a corrupt one, a symbolic link) were moved aside to since the
  // last call, each named once.
  std::vector<std::string> takeLedgerSetAside();

  // The records that came from the ledger rather than from a scan: how many,
  // and their cost summed in stored order.
  struct Kept {
    size_t count = 0;
    double cost = 0;
  };
  Kept keptFromLedger() const;
  // The records that other computers shared through the share folder (and no
  // log here holds), counted like keptFromLedger().
  Kept fromOtherComputers() const;
  // What the last look at the share folder found.
  const share::ShareStatus& shareStatus() const { return shareStatus_; }

  // --- Limits from Claude Code. ---
  // Reads Claude Code's cached percentages (only when one of its state files
  // changed since the last call) and the status line's readings file (when it
  // changed), then, when anything new arrived, calibrates automatically and
  // signals. Called by the constructor, scanNow() and every refresh().
  void readLimits();
  // The readings in use at the clock's now: every reading read so far that is
  // usable now (see currentLimits); none while calibrateFromClaudeCode is off.
  // While one is present, its period is the official one: the window is
  // (resetsAt - 5 h, resetsAt) and the week starts at resetsAt - 7 days, in
  // every figure below (and so in the alerts and the report).
  CurrentLimits limits() const;
  // True while the readings set the budgets: automatic calibration is on and
  // a reading is in use.
  bool calibratesFromLimits() const { return !limits().empty(); }

  // --- The figures every surface shows. ---
  // The snapshot of every figure at the clock's now: taken at most once per
  // change (the first call after a change signal or a refresh takes it) and
  // again once it is a second old, so every surface that renders one change
  // renders the same snapshot. Main thread; the reference stays valid until
  // the next call.
  const Figures& figures() const;
  // Where the week comes from at the clock's now: Claude Code's reading of
  // the week while one is in use, else the user's reset weekday and hour
  // while both are in range (1…7, 0…23), else the rolling seven days.
  WeekSource weekSource() const;

  // --- Time windows and period costs. ---
  // The records with from <= date < to, in stored order (a view into records()).
  std::span<const UsageRecord> records(Instant from, Instant to) const;
  double todayCost() const;
  std::optional<Window> currentWindow() const;
  double windowCost() const;
  Instant weekStart() const;
  double weekCost() const;
  double burnPerHour() const;
  std::optional<Instant> windowRunsOutAt() const;

  // --- Calibration. ---
  // Sets windowBudget and then weeklyBudget from /usage percentages; an absent,
  // zero or negative percentage leaves its budget alone. A budget set here
  // records the clock's now as its calibration time, so that only a reading
  // taken later replaces it.
  void calibrate(std::optional<double> windowPercent, std::optional<double> weekPercent);
  // windowCost / windowBudget and weekCost / weeklyBudget; absent when the
  // budget is absent, zero or negative.
  std::optional<double> windowFraction() const;
  std::optional<double> weekFraction() const;

  // --- Grouping, clients and what-if. ---
  using KeyRule = std::function<std::string(const UsageRecord&)>;
  // One bucket per key, highest cost first.
  static std::vector<Bucket> group(std::span<const UsageRecord> records, const KeyRule& key);
  // The client of a project path by the settings' rules, or "Unassigned".
  std::string client(std::string_view project) const;
  // The week's most expensive prompts: records from `since`, grouped by prompt key.
  std::vector<Bucket> topPrompts(Instant since, size_t limit) const;
  // The records' token counts priced at `model`'s prices; 0 without a price.
  static double costIfModel(std::string_view model, std::span<const UsageRecord> records);

  // --- CSV export of the calendar month containing `month`. ---
  void exportCSV(Instant month, std::ostream& out) const;
  std::string exportCSV(Instant month) const;

  // --- Refresh cycle. ---
  // Starts one background scan unless one is running; returns at once. The
  // first one of a store with a ledger goes on from the readings the ledger
  // kept, as scanNow() does: the kept records are handed to the main thread
  // before the scan starts, then the scan reads only what the logs gained,
  // and its result (equal to reading every log whole) replaces them.
  // Otherwise the scan's records are handed to the main thread first; then, still in the
  // background, the ledger is read once per store for the records of logs that
  // are gone (handed over as well: each key at most once, the scan's version
  // wins with the larger counts of the two) and what the ledger lacks is
  // written in one transaction, or kept for the next cycle when that fails.
  // Last, with a share folder in the settings, other computers' new records
  // are imported (and handed over, joined as the ledger's are) and this
  // computer's new ones written out (see ShareSync).
  void refresh();

 private:
  void signal();
  void setRecords(std::vector<UsageRecord> records);
  void setLastScan(Instant t);
  void setScanning(bool scanning);
  // What a scan found besides its records: the logs gone, and per log read
  // its records' range in the result and the keys its lines repeated.
  struct LogChanges {
    std::vector<std::string> gone;
    struct Read {
      std::string path;
      size_t first = 0;
      size_t records = 0;
      bool fromStart = false;
      std::vector<SharedText> repeats;
    };
    std::vector<Read> read;
  };
  void applyScan(std::vector<UsageRecord> fresh, const LogChanges& changes);
  // The first refresh of a store with a ledger: the records earlier runs kept
  // (what the kept readings' logs gave, then those of logs gone), shown before
  // the scan that reads on from those readings finishes.
  void applyStart(std::vector<UsageRecord> records, std::unordered_set<std::string> keptKeys);
  // Everything that first refresh found, replacing what applyStart showed:
  // the records as scanNow() gives them, which of them are kept ones, the
  // keys of each log's records, and the scanner to go on with when the kept
  // readings were refused and the logs read anew by another one.
  struct Whole {
    std::vector<UsageRecord> records;
    std::unordered_set<std::string> keptKeys;
    std::unordered_map<std::string, std::vector<SharedText>> keysOfLog;
    std::shared_ptr<Scanner> scanner;
  };
  void applyWhole(Whole whole);
  void applyKept(std::vector<UsageRecord> kept);
  // Joins what another computer shared; true when records changed.
  bool joinShared(std::vector<UsageRecord>& records, share::ShareImport imported);
  void applyShared(share::ShareImport imported, share::ShareStatus status);
  void checkAlerts();
  // Sets each budget from the reading in use for its period when that reading
  // was taken after the budget's calibration time, is at least 5 % and its
  // official period cost something up to the reading's time; one save.
  void calibrateFromLimits();
  std::optional<Window> currentWindowAt(Instant now) const;
  // The week's start and source at `now` with the readings `limits`.
  std::pair<Instant, WeekSource> weekAt(Instant now, const CurrentLimits& limits) const;
  Figures takeFigures() const;
  // Posts unless `key` was posted before (in this process or, through the
  // alert memory, before a restart); the key is remembered until `until`.
  void fire(const std::string& key, const std::string& title, const std::string& body,
            Instant until);

  StoreEnvironment env_;
  std::vector<UsageRecord> records_;
  Settings settings_;
  Instant lastScan_ = kDistantPast;
  bool scanning_ = false;
  // Until the first scan: the ledger's kept readings may be gone on from.
  bool mayResume_ = true;
  std::shared_ptr<Scanner> scanner_;
  std::shared_ptr<UsageHistory> history_;  // null without a ledger
  // Keys of the records in records_ that came from the ledger.
  std::unordered_set<std::string> keptKeys_;
  // The keys of the records each log gave the running store (refresh()).
  std::unordered_map<std::string, std::vector<SharedText>> keysOfLog_;
  std::shared_ptr<share::ShareSync> share_;  // null without a ledger
  // Keys of the records in records_ that came from other computers.
  std::unordered_set<std::string> sharedKeys_;
  share::ShareStatus shareStatus_;
  std::unique_ptr<RepeatingTimer> timer_;
  std::unordered_set<std::string> alerted_;
  // The alerts posted in earlier runs, read into alerted_ at the first check.
  AlertMemory alertMemory_{std::string()};
  bool alertMemoryRead_ = false;
  std::unique_ptr<SettingsFile> settingsFile_;
  // Every reading read so far: the cache's of the last read, then the status line's.
  std::vector<LimitReading> cacheReadings_;
  std::vector<LimitReading> feedReadings_;
  std::vector<claude_cache::FileStamp> cacheStamps_;
  std::optional<claude_cache::FileStamp> feedStamp_;
  std::vector<std::pair<ObserverId, Observer>> observers_;
  // The last snapshot, and whether a change came after it.
  mutable std::optional<Figures> figures_;
  mutable bool figuresStale_ = true;
  ObserverId nextObserverId_ = 1;
  // Expires with the store, so work queued to the main thread can tell that the
  // store is gone.
  std::shared_ptr<Store*> lifetime_;
};

// The last path component: the text after the last "/", ignoring a trailing
// "/"; a text without "/" is its own last component.
std::string_view lastPathComponent(std::string_view path);

}  // namespace zarnivel
