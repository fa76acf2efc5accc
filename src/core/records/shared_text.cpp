#include "core/records/shared_text.h"

#include "core/platform/heap_bytes.h"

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

size_t TextPool::memory() const {
  size_t bytes =
      texts_.bucket_count() > 1 ? heapBlockBytes(texts_.bucket_count() * sizeof(void*)) : 0;
  for (const SharedText& text : texts_) {
    bytes += heapBlockBytes(sizeof(void*) + sizeof(SharedText));  // the node
    // make_shared: the control block (vtable pointer, two counts) with the string.
    bytes += heapBlockBytes(2 * sizeof(void*) + sizeof(std::string)) + heapBytes(text.str());
  }
  return bytes;
}

}  // namespace zarnivel
