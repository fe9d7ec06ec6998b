// Buffers that grow without being zeroed, for the pieces of a large stream: each is written
// before it is read, and the buffers of a stream's pieces are fresh memory for every large
// file, so zeroing them (up to 2 MiB a piece, most of it never used) cost a memset and a
// page fault for every page: some 10% of packing the corpus's 50 MiB file on 15 threads.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T>
struct GrowUninitialised : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = GrowUninitialised<U>;
  };
  GrowUninitialised() = default;
  template <typename U>
  GrowUninitialised(const GrowUninitialised<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: no value written
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using UninitialisedVector = std::vector<T, GrowUninitialised<T>>;

// Makes v n elements long for writing afresh: what it held is not kept. A vector that must
// grow is emptied first, so that the new memory receives no copy of the old: a resize copies
// every element of the old length, written or not, and reading the never-written pages
// mapped them to the kernel's shared zero page, whose first write (once the memory came back
// for another buffer) is a copy that stops every other thread for a TLB flush. On the
// corpus's 50 MiB file at 15 threads: some 1,500 such faults per add.
// A quarter more than asked is taken when it grows: the pieces of a stream vary in length
// by less than that, so a buffer grows about once, and the part never used is never touched
// (the pages of an allocation cost nothing until written).
template <typename T>
void make_room(UninitialisedVector<T>& v, size_t n) {
  if (n > v.capacity()) {
    v.clear();
    v.reserve(n + n / 4);
  }
  v.resize(n);
}
