/*
 * Trims a buffer to whole 2 MiB blocks before calling madvise.
 */
#include "host/memory.h"

#include <sys/mman.h>

#include <cstdint>

void prefer_huge_pages(void* p, size_t n) {
#if defined(MADV_HUGEPAGE)
  if (!p || n < HUGE_BUFFER_MIN) return;
  constexpr uintptr_t HUGE = uintptr_t{2} << 20;
  // Start rounds up, end down: 5 MiB at address 1 MiB gives 2 to 6 MiB.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + HUGE - 1) & ~(HUGE - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(HUGE - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}
