#include "ui/adapters/heap_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarnivel::ui {

bool releaseFreeHeap(bool always, size_t threshold) {
#if defined(__GLIBC__)
  if (!always) {
    // Free bytes held in every arena's bins and at their tops.
    const struct mallinfo2 info = mallinfo2();
    if (info.fordblks < threshold) return false;
  }
  malloc_trim(0);
  return true;
#else
  (void)always;
  (void)threshold;
  return false;
#endif
}

}  // namespace zarnivel::ui
