#include "core/records/shared_text.h"

namespace zarnivel {

const std::shared_ptr<const std::string>& SharedText::emptyText() {
  static const auto* empty = new std::shared_ptr<const std::string>(
      std::make_shared<const std::string>());  // never destroyed: copies may outlive statics
  return *empty;
}

SharedText TextPool::intern(std::string&& text) {
  auto found = texts_.find(std::string_view(text));
  if (found != texts_.end()) return *found;
  return *texts_.insert(SharedText(std::move(text))).first;
}

SharedText TextPool::intern(std::string_view text) {
  auto found = texts_.find(text);
  if (found != texts_.end()) return *found;
  return *texts_.insert(SharedText(text)).first;
}

}  // namespace zarnivel
