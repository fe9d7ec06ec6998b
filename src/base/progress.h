// Progress of long work on the notes line, only where a person watches it: with notes on and
// standard output a terminal, once a pass over a file has taken a second, its percentage
// follows the line ("Adding file:   BIG.DAT        analyzing, 45%"), is replaced a few times
// a second, and is erased before the next word. Redirected output never sees any of it.
//
//   Progress p;  progress_start(p, file_size, print);     // print: set when notes are on
//   for each block: progress_add(p, block_size);     // cheap unless it is time to show
//   progress_end(p);                                 // before the next note
#pragma once

#include <cstdint>

constexpr uint64_t PROGRESS_DELAY_MS = 1000;  // shown only for work that lasts
constexpr uint64_t PROGRESS_EVERY_MS = 250;   // then four times a second

// Writes the text on the notes line at once (flushed): the caller's, which owns the output.
using ProgressPrint = void (*)(const char* text);

struct Progress {
  bool active = false;   // a person watches: notes on, standard output a terminal
  int64_t total = 0;     // bytes the pass will go through
  int64_t done = 0;
  uint64_t next_ms = 0;  // when to show next
  int shown = 0;         // characters of the percentage now on the line
  ProgressPrint print = nullptr;
};

// Shows nothing unless `print` is set (the notes are on) and standard output is a terminal.
void progress_start(Progress& p, int64_t total, ProgressPrint print);
[[gnu::noinline]] void progress_show(Progress& p);
inline void progress_add(Progress& p, int64_t n) {
  if (!p.active) return;
  p.done += n;
  progress_show(p);
}
void progress_end(Progress& p);
