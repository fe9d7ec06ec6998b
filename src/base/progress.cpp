/*
 * Draws a percentage on standard output and wipes it with backspaces. progress_start arms the
 * state, progress_show redraws at intervals, and progress_end wipes what is left; the wiping
 * relies on `shown` matching the characters on the line.
 */
#include "base/progress.h"

#include <cstdio>

#include "host/clock.h"
#include "host/stream.h"

namespace {

void erase(Progress& p) {
  // Back over the percentage, blank it, and back again: the next word starts where it began.
  for (int k = 0; k < p.shown; ++k) std::fputc('\b', stdout);
  for (int k = 0; k < p.shown; ++k) std::fputc(' ', stdout);
  for (int k = 0; k < p.shown; ++k) std::fputc('\b', stdout);
  p.shown = 0;
}

}  // namespace

void progress_start(Progress& p, int64_t total, bool watched) {
  static const bool terminal = stdout_is_terminal();
  p = Progress{};
  // A total of zero stays inactive, which keeps progress_show from dividing by it.
  p.active = watched && terminal && total > 0;
  p.total = total;
  if (p.active) p.next_ms = monotonic_ms() + PROGRESS_DELAY_MS;
}

void progress_show(Progress& p) {
  const uint64_t now = monotonic_ms();
  if (now < p.next_ms) return;
  p.next_ms = now + PROGRESS_EVERY_MS;
  // Work that runs past the total stays at 100%.
  const int64_t done = p.done < p.total ? p.done : p.total;
  char text[8];
  const int n = std::snprintf(text, sizeof text, "%d%%", static_cast<int>(done * 100 / p.total));
  erase(p);
  std::fputs(text, stdout);
  p.shown = n;
  std::fflush(stdout);
}

void progress_end(Progress& p) {
  if (p.shown > 0) {
    erase(p);
    std::fflush(stdout);
  }
  p.active = false;
}
