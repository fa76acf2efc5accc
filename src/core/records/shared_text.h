#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zarnivel {

// An immutable text shared by every copy: copying takes a reference, never the
// characters. The text lives as long as any copy does. A default-constructed
// text is empty.
//
// Equality, ordering and hashing go by content. identity() names the shared
// characters: two texts with the same identity have the same content; two
// texts with the same content may have different identities (made apart, not
// taken from one TextPool). Copies may be read from several threads at once.
class SharedText {
 public:
  // Made from a string or a C string implicitly, and read as either kind of
  // string implicitly, so that a text goes wherever a string went.
  SharedText() : text_(emptyText()) {}
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}

  const std::string& str() const { return *text_; }
  std::string_view view() const { return *text_; }
  operator const std::string&() const { return *text_; }
  operator std::string_view() const { return *text_; }

  bool empty() const { return text_->empty(); }
  size_t size() const { return text_->size(); }
  const char* data() const { return text_->data(); }
  const char* c_str() const { return text_->c_str(); }

  // Stays the same for every copy while any copy lives.
  const void* identity() const { return text_.get(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || *a.text_ == *b.text_;
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return *a.text_ == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
    if (a.text_ == b.text_) return std::strong_ordering::equal;
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const char* b) {
    return a.view() <=> std::string_view(b);
  }

 private:
  static const std::shared_ptr<const std::string>& emptyText();

  std::shared_ptr<const std::string> text_;  // never null
};

}  // namespace zarnivel

template <>
struct std::hash<zarnivel::SharedText> {
  size_t operator()(const zarnivel::SharedText& t) const noexcept {
    return std::hash<std::string_view>{}(t.view());
  }
};

namespace zarnivel {

// Hands out one SharedText per distinct content, so equal texts taken from one
// pool share one identity and one copy of their characters. The pool keeps
// every text it handed out for its own lifetime. Not thread-safe.
class TextPool {
 public:
  SharedText intern(std::string&& text);
  SharedText intern(std::string_view text);
  size_t size() const { return texts_.size(); }
  // Heap bytes of the pool and its texts, with malloc's rounding (an estimate).
  size_t memory() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view t) const noexcept {
      return std::hash<std::string_view>{}(t);
    }
    size_t operator()(const SharedText& t) const noexcept { return (*this)(t.view()); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  std::unordered_set<SharedText, Hash, Equal> texts_;
};

}  // namespace zarnivel
