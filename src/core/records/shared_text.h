#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnivel {

// An immutable text shared by every copy: copying takes a reference, never the
// characters. The characters live in a reference-counted block that may hold
// many texts (a TextPool's chunk) or this one only; the block lives as long as
// any text in it does. A text is one pointer; a default-constructed text is
// empty and holds no block. Sizes are kept in 32 bits: a text is at most
// 2 GiB, and longer content is cut there (no log line comes near).
//
// Equality, ordering and hashing go by content. identity() names the shared
// characters: two texts with the same identity have the same content; two
// texts with the same content may have different identities (made apart, not
// taken from one TextPool). Copies may be read from several threads at once.
class SharedText {
 public:
  // Made from a string or a C string implicitly, and read as either kind of
  // string implicitly, so that a text goes wherever a string went.
  SharedText() = default;
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  explicit SharedText(std::string_view text);

  SharedText(const SharedText& other) : entry_(other.entry_) { retain(); }
  SharedText(SharedText&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
  SharedText& operator=(const SharedText& other) {
    if (entry_ != other.entry_) {
      SharedText copy(other);
      swap(copy);
    }
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~SharedText() { release(); }
  void swap(SharedText& other) noexcept { std::swap(entry_, other.entry_); }

  // A new string with the characters.
  std::string str() const { return std::string(view()); }
  std::string_view view() const {
    return entry_ ? std::string_view(entry_->chars(), entry_->size) : std::string_view();
  }
  operator std::string() const { return str(); }
  operator std::string_view() const { return view(); }

  bool empty() const { return entry_ == nullptr || entry_->size == 0; }
  size_t size() const { return entry_ ? entry_->size : 0; }
  const char* data() const { return entry_ ? entry_->chars() : ""; }
  const char* c_str() const { return data(); }  // the characters end with a zero byte

  // Stays the same for every copy while any copy lives; never null. Every
  // default-constructed text has the same one.
  const void* identity() const { return entry_ ? static_cast<const void*>(entry_) : &kNoEntry; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.entry_ == b.entry_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
    if (a.entry_ == b.entry_) return std::strong_ordering::equal;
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
  friend class TextPool;
  friend class TextPack;

  // A block of texts: its reference count (one per text handle, plus one while
  // a pool adds to it) and, after this header, the entries.
  struct Chunk {
    std::atomic<size_t> refs{1};
    uint32_t used = 0;      // bytes of entries
    uint32_t capacity = 0;  // bytes for entries
    char* entries() { return reinterpret_cast<char*>(this + 1); }
  };
  // One text in a chunk: the distance back to the chunk's header, the size,
  // then the characters and a zero byte. Entries start at multiples of 8.
  struct Entry {
    uint32_t offset = 0;
    uint32_t size = 0;
    const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
  };
  static constexpr size_t kAlign = 8;
  static constexpr char kNoEntry = 0;  // the identity of texts without an entry
  static constexpr size_t kMaxSize = UINT32_MAX / 2;
  static_assert(sizeof(Chunk) % kAlign == 0 && sizeof(Entry) == kAlign);

  // The bytes an entry of `size` characters takes in a chunk.
  static size_t entryBytes(size_t size) {
    return (sizeof(Entry) + size + 1 + kAlign - 1) / kAlign * kAlign;
  }
  static Chunk* newChunk(size_t capacity);
  static void releaseChunk(Chunk* chunk);
  // Writes `text` at the end of `chunk`, which must have room; no reference is taken.
  static const Entry* append(Chunk* chunk, std::string_view text);
  static Chunk* chunkOf(const Entry* entry) {
    return reinterpret_cast<Chunk*>(const_cast<char*>(reinterpret_cast<const char*>(entry)) -
                                    entry->offset);
  }
  // Takes a new reference to `entry`.
  static SharedText of(const Entry* entry) {
    SharedText text;
    text.entry_ = entry;
    text.retain();
    return text;
  }

  void retain() const {
    if (entry_) chunkOf(entry_)->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (entry_) releaseChunk(chunkOf(entry_));
  }

  const Entry* entry_ = nullptr;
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
// pool share one identity and one copy of their characters. The characters are
// packed one after another into chunks of 64 KiB, each text with an 8-byte
// header (a text too long for a chunk gets one of its own), and found again
// through an open-addressing table of 4-byte positions. The pool keeps every
// text it handed out for its own lifetime; a chunk outlives the pool while a
// text in it lives. Not thread-safe.
class TextPool {
 public:
  TextPool() = default;
  ~TextPool();
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;

  SharedText intern(std::string_view text) { return add(text).text; }

  // Where a text stands in the order of adding: a text added later has a
  // larger position. kNoPosition only for texts the pool could not keep.
  using Position = uint32_t;
  static constexpr Position kNoPosition = UINT32_MAX;
  struct Added {
    SharedText text;
    Position position = kNoPosition;
    bool added = false;  // false when the pool held the text already
  };
  // The pool's text with this content, added when missing. Past 32 GiB of
  // texts the positions run out: a new text is then handed out without being
  // kept (added, kNoPosition), and is not found again.
  Added add(std::string_view text);
  // A position at or below that of every text added from now on.
  Position nextPosition() const;
  // Makes room for `count` texts in all, so that adding up to that many
  // finds its slots without rebuilding the table on the way.
  void reserve(size_t count);

  size_t size() const { return count_; }
  // Heap bytes of the pool: its chunks and its table, with malloc's rounding.
  size_t memory() const;

 private:
  using Chunk = SharedText::Chunk;
  using Entry = SharedText::Entry;
  static constexpr size_t kChunkBytes = 64 * 1024;
  // A position is the chunk's number times 2^13 and the entry's offset in
  // 8-byte units (below 2^13 in a 64 KiB chunk).
  static constexpr unsigned kOffsetBits = 13;
  static constexpr Position kEmpty = kNoPosition;

  const Entry* entryAt(Position p) const {
    return reinterpret_cast<const Entry*>(chunks_[p >> kOffsetBits]->entries() +
                                          (p & ((1u << kOffsetBits) - 1)) * SharedText::kAlign);
  }
  // The slot holding `text`, or the empty slot where it belongs.
  size_t slotFor(std::string_view text, size_t hash) const;
  void grow();
  // Rebuilds the table with `size` slots (a power of two).
  void rehash(size_t size);

  std::vector<Chunk*> chunks_;   // one reference each; the last is being filled
  std::vector<Position> slots_;  // a power of two long, at most half full
  size_t count_ = 0;
};

// Packs texts one after another into shared chunks of 64 KiB, as a TextPool
// does, without looking for an equal one first: for many texts that differ
// (the keys of a ledger's rows), each saved its own heap block. Not
// thread-safe; the texts may go anywhere.
class TextPack {
 public:
  TextPack() = default;
  ~TextPack();
  TextPack(const TextPack&) = delete;
  TextPack& operator=(const TextPack&) = delete;

  SharedText add(std::string_view text);

 private:
  static constexpr size_t kChunkBytes = 64 * 1024;
  SharedText::Chunk* chunk_ = nullptr;  // one reference, while it has room
};

}  // namespace zarnivel
