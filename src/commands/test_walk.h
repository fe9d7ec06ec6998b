// The test command's walk over an archive: it reads the markers and headers itself, so that
// damage is counted rather than recovered from. One step reads what stands at the position:
// a stray byte, the end marker, an entry cut short, or an entry whose packed bytes follow.
// The read-ahead of parallel testing takes the same steps, so that it meets the same entries.
#pragma once

#include <cstdint>

#include "archive/entry_header.h"
#include "host/stream.h"

enum class TestStep {
  STRAY,      // one byte that is not a marker was read
  END,        // the end marker
  TRUNCATED,  // `h` (as far as it was read) runs past `length`, or its header is cut short
  ENTRY,      // `h` is read; its packed bytes follow
  READ_FAILED,  // reading the archive failed (now or before): nothing read is to be trusted
};

// `length` is the archive's length, measured once at the start of the walk.
TestStep read_test_step(InStream& in, int64_t length, EntryHeader& h);
