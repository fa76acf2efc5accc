/*
 * Allocates and frees the reference-counted chunks behind SharedText and fills them in two ways.
 * TextPool looks each text up in a linear-probing table of positions that pack a chunk number and
 * an offset, while TextPack only appends to its current chunk. Each entry stores its distance from
 * its chunk's header, so any text can find and release its chunk.
 */
#include "core/records/shared_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/platform/heap_bytes.h"

namespace zarnivel {

SharedText::Chunk* SharedText::newChunk(size_t capacity) {
  // Header and entries share one allocation. Only the header is constructed, and its count starts
  // at 1 for the caller.
  void* memory = ::operator new(sizeof(Chunk) + capacity);
  Chunk* chunk = new (memory) Chunk;
  chunk->capacity = static_cast<uint32_t>(capacity);
  return chunk;
}

void SharedText::releaseChunk(Chunk* chunk) {
  // fetch_sub returns the old count, so only the holder that takes it from 1 to 0 destroys the
  // chunk.
  if (chunk->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  chunk->~Chunk();
  ::operator delete(chunk);
}

const SharedText::Entry* SharedText::append(Chunk* chunk, std::string_view text) {
  char* at = chunk->entries() + chunk->used;
  Entry* entry = new (at) Entry;
  // For example, the first entry sits sizeof(Chunk) bytes in, and chunkOf subtracts that to get
  // back to the header.
  entry->offset = static_cast<uint32_t>(at - reinterpret_cast<char*>(chunk));
  entry->size = static_cast<uint32_t>(text.size());
  char* chars = at + sizeof(Entry);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  chars[text.size()] = '\0';
  chunk->used += static_cast<uint32_t>(entryBytes(text.size()));
  return entry;
}

SharedText::SharedText(std::string_view text) {
  if (text.size() > kMaxSize) text = text.substr(0, kMaxSize);
  Chunk* chunk = newChunk(entryBytes(text.size()));
  entry_ = append(chunk, text);  // takes over the chunk's first reference
}

TextPool::~TextPool() {
  for (Chunk* chunk : chunks_)
    SharedText::releaseChunk(chunk);
}

size_t TextPool::slotFor(std::string_view text, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  // The loop always ends because the table is kept at most half full, so an empty slot exists.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Position p = slots_[i];
    if (p == kEmpty) return i;
    const Entry* entry = entryAt(p);
    if (entry->size == text.size() &&
        (text.empty() || std::memcmp(entry->chars(), text.data(), text.size()) == 0))
      return i;
  }
}

void TextPool::grow() {
  rehash(slots_.empty() ? 64 : slots_.size() * 2);
}

void TextPool::reserve(size_t count) {
  size_t size = slots_.empty() ? 64 : slots_.size();
  while (size < 2 * count)
    size *= 2;
  // For example, reserving 100 from an empty table doubles 64 to 256, the first size of at least
  // 200.
  if (size > slots_.size()) rehash(size);
}

void TextPool::rehash(size_t size) {
  std::vector<Position> old = std::move(slots_);
  slots_.assign(size, kEmpty);
  const size_t mask = slots_.size() - 1;
  for (Position p : old) {
    if (p == kEmpty) continue;
    const Entry* entry = entryAt(p);
    size_t i = std::hash<std::string_view>{}(std::string_view(entry->chars(), entry->size)) & mask;
    while (slots_[i] != kEmpty)
      i = (i + 1) & mask;
    slots_[i] = p;
  }
}

TextPool::Added TextPool::add(std::string_view text) {
  if (slots_.empty()) grow();
  const size_t hash = std::hash<std::string_view>{}(text);
  size_t slot = slotFor(text, hash);
  if (slots_[slot] != kEmpty) {
    const Position p = slots_[slot];
    return {SharedText::of(entryAt(p)), p, false};
  }

  const size_t bytes = SharedText::entryBytes(text.size());
  Chunk* chunk = chunks_.empty() ? nullptr : chunks_.back();
  if (chunk == nullptr || chunk->capacity - chunk->used < bytes) {
    // A new chunk, or one of its own for a text that fills more than a chunk.
    if ((chunks_.size() + 1) >> (32 - kOffsetBits) != 0 || text.size() > SharedText::kMaxSize)
      return {SharedText(text), kNoPosition, true};
    chunk = SharedText::newChunk(std::max(bytes, kChunkBytes));
    chunks_.push_back(chunk);
  }
  // Taken before append moves used: chunk 2 with 160 bytes used gives 2·8192 + 20 = 16404.
  const Position p = static_cast<Position>(((chunks_.size() - 1) << kOffsetBits) |
                                           (chunk->used / SharedText::kAlign));
  const Entry* entry = SharedText::append(chunk, text);
  // Keep at most half of the slots in use, so that a search ends after a few.
  if (2 * (count_ + 1) > slots_.size()) {
    grow();
    // Growing rebuilds the table, so the slot found before no longer applies.
    slot = slotFor(text, hash);
  }
  slots_[slot] = p;
  ++count_;
  return {SharedText::of(entry), p, true};
}

TextPool::Position TextPool::nextPosition() const {
  if (chunks_.empty()) return 0;
  const size_t offset = chunks_.back()->used / SharedText::kAlign;
  // A full chunk, or one holding a single long text: the next text goes into
  // a new chunk.
  if (offset >> kOffsetBits != 0) return static_cast<Position>(chunks_.size() << kOffsetBits);
  return static_cast<Position>(((chunks_.size() - 1) << kOffsetBits) | offset);
}

TextPack::~TextPack() {
  if (chunk_ != nullptr) SharedText::releaseChunk(chunk_);
}

SharedText TextPack::add(std::string_view text) {
  const size_t bytes = SharedText::entryBytes(text.size());
  // Texts over an eighth of a chunk get a block of their own, so moving to a new chunk wastes less
  // than that eighth.
  if (bytes > kChunkBytes / 8 || text.size() > SharedText::kMaxSize) return SharedText(text);
  if (chunk_ == nullptr || chunk_->capacity - chunk_->used < bytes) {
    // Drops only the pack's reference; the old chunk lives on while any text from it does.
    if (chunk_ != nullptr) SharedText::releaseChunk(chunk_);
    chunk_ = SharedText::newChunk(kChunkBytes);
  }
  return SharedText::of(SharedText::append(chunk_, text));
}

size_t TextPool::memory() const {
  size_t bytes = heapBlockBytes(chunks_.capacity() * sizeof(Chunk*)) +
                 heapBlockBytes(slots_.capacity() * sizeof(Position));
  for (const Chunk* chunk : chunks_)
    bytes += heapBlockBytes(sizeof(Chunk) + chunk->capacity);
  return bytes;
}

}  // namespace zarnivel
