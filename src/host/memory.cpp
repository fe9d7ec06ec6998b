/*
 * Steers how the kernel and malloc back large buffers; a mapping's deleter carries its length,
 * which munmap needs.
 */
#include "host/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <new>

void prefer_huge_pages(void* p, size_t n) {
#if defined(MADV_HUGEPAGE)
  if (!p || n < HUGE_BUFFER_MIN) return;
  constexpr uintptr_t HUGE = uintptr_t{2} << 20;
  // Rounded inwards, so that no neighbouring memory is advised: 5 MiB at address 1 MiB gives 2 to
  // 6 MiB.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + HUGE - 1) & ~(HUGE - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(HUGE - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

void share_one_heap() {
#if defined(M_ARENA_MAX)
  (void)mallopt(M_ARENA_MAX, 1);
#endif
}

Pages map_pages(size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null; a zero n is refused too, so it throws.
  if (p == MAP_FAILED) throw std::bad_alloc();
  return Pages(static_cast<uint8_t*>(p), PagesRelease{n});
}

void PagesRelease::operator()(uint8_t* p) const {
  if (p) (void)::munmap(p, size);
}
