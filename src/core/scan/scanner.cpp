#include "core/scan/scanner.h"

// Placeholder until the scanner lands.
namespace zarnivel {
struct Scanner::State {
  std::string root;
  int64_t duplicateLines = 0;
};
Scanner::Scanner(std::string root, const Clock&) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
}
Scanner::~Scanner() = default;
std::vector<UsageRecord> Scanner::scan() {
  return {};
}
int64_t Scanner::duplicateLines() const {
  return state_->duplicateLines;
}
const std::string& Scanner::root() const {
  return state_->root;
}
}  // namespace zarnivel
