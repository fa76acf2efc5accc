#pragma once

#include <optional>
#include <string>

#include "core/bar/status_file.h"
#include "core/figures/figures.h"
#include "core/platform/instant.h"
#include "core/store/store.h"

namespace zarnivel {

static_assert(kStatusFileMaxAge == 2 * kRefreshIntervalSeconds,
              "a status file outlives one late refresh and no more");

// Keeps the status file of one store current: subscribed to the store from
// construction to destruction, it writes the file whenever a settled store
// (not scanning, scanned at least once) shows figures other than the ones last
// written, and touches it after a refresh that changed nothing. A failed
// write is tried again at the next change signal. An empty path does nothing.
// Main thread only; the store must outlive the publisher. (Defined apart, in
// status_publisher.cpp.)
class StatusPublisher {
 public:
  StatusPublisher(Store& store, std::string path);
  ~StatusPublisher();
  StatusPublisher(const StatusPublisher&) = delete;
  StatusPublisher& operator=(const StatusPublisher&) = delete;

  // Checks the store now, as a change signal does.
  void update();

 private:
  Store& store_;
  std::string path_;
  Store::ObserverId observer_ = 0;
  std::optional<Figures> written_;
  Instant lastScan_ = kDistantPast;
};

}  // namespace zarnivel
