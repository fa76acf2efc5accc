#include "core/bar/status_publisher.h"

#include <utility>

// StatusPublisher apart from reading and writing the file, which a program
// that only reads it links without the store.
namespace zarnivel {

StatusPublisher::StatusPublisher(Store& store, std::string path)
    : store_(store), path_(std::move(path)) {
  if (path_.empty()) return;
  observer_ = store_.subscribe([this] { update(); });
  update();
}

StatusPublisher::~StatusPublisher() {
  if (observer_ != 0) store_.unsubscribe(observer_);
}

void StatusPublisher::update() {
  if (path_.empty() || store_.scanning() || store_.lastScan() == kDistantPast) return;
  Figures figures = store_.figures();
  const bool refreshed = figures.scanTime != lastScan_;
  if (written_ && written_->sameFigures(figures)) {
    if (refreshed && touchStatusFile(path_)) lastScan_ = figures.scanTime;
    return;
  }
  if (writeStatusFile(path_, figures)) {
    lastScan_ = figures.scanTime;
    written_ = std::move(figures);
  }
}

}  // namespace zarnivel
