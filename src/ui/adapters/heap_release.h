#pragma once

#include <cstddef>

namespace zarnivel::ui {

// Hands heap memory that the allocator keeps free back to the system. A scan
// allocates and frees far more than the store keeps; glibc's malloc holds on
// to what was freed (in the worker thread's arena as much as the main one),
// so without this the resident size after the first scan stays near the
// scan's peak. With `always` it releases whatever it can; otherwise only when
// at least `threshold` bytes lie free, so that a quiet refresh costs nothing
// but a look at the allocator's statistics. Returns whether it released.
// Does nothing (and returns false) where the C library offers no such call.
// Any thread; it briefly locks every arena, so call it when no scan runs.
bool releaseFreeHeap(bool always, size_t threshold = 16u << 20);

}  // namespace zarnivel::ui
