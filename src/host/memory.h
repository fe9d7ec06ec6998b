// Memory the process asks the kernel to handle in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Asks for huge pages (2 MiB) under the whole 2 MiB stretches of a buffer of n bytes at p,
// where the kernel gives them only on request: the few large buffers that hold a whole
// file's stream (tens of MiB) then take one page fault per 2 MiB instead of one per 4 KiB,
// each a few microseconds on a virtual machine. A buffer smaller than HUGE_BUFFER_MIN is
// left as it is (the request is a system call). Only a hint: nothing changes if refused.
constexpr size_t HUGE_BUFFER_MIN = 4 * 1024 * 1024;
void prefer_huge_pages(void* p, size_t n);

// Threads started after this take their memory from the process's one main heap, not each
// from a heap of its own. Memory freed in one heap serves only that heap, and the heaps keep
// what they free (host/workers.cpp): a run whose buffers are taken on one thread at one time
// and on others later (the read-ahead's entries on its walk, a large entry's pieces on the
// command's thread, their output on the workers) held the sum of every heap's peak, not the
// peak of their sum: x of the corpus at 7 threads, 9 MiB more, in no less time.
void share_one_heap();

// A buffer of whole pages mapped from the kernel, handed back to it when the buffer goes:
// for large buffers that live while one entry is decoded, of which only a part may be
// written. Taken from the heap, what was written stayed resident after they went, in holes
// too small for the buffers taken next (the pieces of a large entry: up to 10 MiB at 7
// threads beside the read-ahead's outputs). Pages never written cost nothing. Throws
// std::bad_alloc when the kernel refuses, as new does.
struct PagesRelease {
  size_t size = 0;
  void operator()(uint8_t* p) const;
};
using Pages = std::unique_ptr<uint8_t[], PagesRelease>;
Pages map_pages(size_t n);
