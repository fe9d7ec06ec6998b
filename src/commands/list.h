// List and verbose list.
#pragma once

#include <cstdint>

#include "archive/entry_header.h"

// Stowage factor: 100 - packed * 100 / unpacked, truncating, in 64-bit; 101 when unpacked is 0.
int64_t stowage_factor(int64_t packed, int64_t unpacked);
// Prints one entry's line (layout by options.verbose_list; label from current_method).
void list_entry(const EntryHeader& h);
