// The progress of a pass over an entry's body as it is read from the archive (test,
// extract, print, convert's reading, a rewrite's copy): what the stream has read since the
// body began, of the body's length. The stream tells of each block it reads; on several
// threads it is the command's own reading (the entry its walk stands at) that shows, never a
// worker's.
//
//   ReadProgress r;  watch_reading(r, archive.in, body_length(h), show);
//   ... unpack or copy the body ...
//   end_watching(r);                                  // before the next message
#pragma once

#include <cstdint>

#include "base/progress.h"
#include "host/stream.h"

struct ReadProgress {
  Progress progress;
  InStream* in = nullptr;  // watched: its on_read is ours until end_watching
  int64_t start = 0;       // the body's first byte
};

// Nothing is watched when show.print is null (nobody sees it) or the body is empty.
void watch_reading(ReadProgress& r, InStream& in, int64_t length, const ProgressShow& show);
void end_watching(ReadProgress& r);
