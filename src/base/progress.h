// Progress of long work, only where a person watches it: once a pass over a file or an entry
// has taken a second, its percentage is shown, replaced a few times a second, and erased
// before the next word. Whether anyone watches, and where the text goes (after the words of a
// note still open, "Adding file:   BIG.DAT        analyzing, 45%", or on a line of its own
// once the note's line has ended), is the command's: it hands the print routine over, or none.
//
//   Progress p;  progress_start(p, total, show);     // show.print: null when nobody watches
//   for each block: progress_add(p, block_size);     // cheap unless it is time to show
//     (or progress_to(p, done_so_far))
//   progress_end(p);                                 // before the next word
#pragma once

#include <cstdint>

constexpr uint64_t PROGRESS_DELAY_MS = 1000;  // shown only for work that lasts
constexpr uint64_t PROGRESS_EVERY_MS = 250;   // then four times a second

// Writes the text where the percentage shows, at once (flushed): the command's, which owns
// the output.
using ProgressPrint = void (*)(const char* text);

// How a pass shows its progress, as the command gives it.
struct ProgressShow {
  ProgressPrint print = nullptr;          // null: nothing shows
  uint64_t delay_ms = PROGRESS_DELAY_MS;  // how long a pass lasts before it shows
};

struct Progress {
  bool active = false;   // a print routine was given and there is work to measure
  int64_t total = 0;     // bytes the pass will go through
  int64_t done = 0;
  uint64_t next_ms = 0;  // when to show next
  int shown = 0;         // characters of the percentage now shown
  ProgressPrint print = nullptr;
};

void progress_start(Progress& p, int64_t total, const ProgressShow& show);
[[gnu::noinline]] void progress_show(Progress& p);
inline void progress_add(Progress& p, int64_t n) {
  if (!p.active) return;
  p.done += n;
  progress_show(p);
}
// The pass has gone through `done` bytes so far.
inline void progress_to(Progress& p, int64_t done) {
  if (!p.active) return;
  p.done = done;
  progress_show(p);
}
void progress_end(Progress& p);
