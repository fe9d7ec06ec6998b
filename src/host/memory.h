// Memory the process asks the kernel to handle in its own way.
#pragma once

#include <cstddef>

// Asks for huge pages (2 MiB) under the whole 2 MiB stretches of a buffer of n bytes at p,
// where the kernel gives them only on request: the few large buffers that hold a whole
// file's stream (tens of MiB) then take one page fault per 2 MiB instead of one per 4 KiB,
// each a few microseconds on a virtual machine. A buffer smaller than HUGE_BUFFER_MIN is
// left as it is (the request is a system call). Only a hint: nothing changes if refused.
constexpr size_t HUGE_BUFFER_MIN = 4 * 1024 * 1024;
void prefer_huge_pages(void* p, size_t n);
