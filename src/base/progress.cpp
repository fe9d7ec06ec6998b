#include "base/progress.h"

#include <cstdio>

#include "host/clock.h"

namespace {

// The percentage is at most "100%", 4 characters (0 <= done <= total).
constexpr int MAX_SHOWN = 4;
// Erasing the one shown takes 3 * MAX_SHOWN characters, then the new one and the NUL.
constexpr int MAX_TEXT = 3 * MAX_SHOWN + MAX_SHOWN + 1;

// Back over the percentage, blank it, and back again: the next word starts where it began.
int erase(Progress& p, char* text) {
  int n = 0;
  for (int k = 0; k < p.shown; ++k) text[n++] = '\b';
  for (int k = 0; k < p.shown; ++k) text[n++] = ' ';
  for (int k = 0; k < p.shown; ++k) text[n++] = '\b';
  text[n] = 0;
  p.shown = 0;
  return n;
}

}  // namespace

void progress_start(Progress& p, int64_t total, const ProgressShow& show) {
  p = Progress{};
  p.print = show.print;
  p.active = show.print != nullptr && total > 0;
  p.total = total;
  if (p.active) p.next_ms = monotonic_ms() + show.delay_ms;
}

void progress_show(Progress& p) {
  const uint64_t now = monotonic_ms();
  if (now < p.next_ms) return;
  p.next_ms = now + PROGRESS_EVERY_MS;
  const int64_t done = p.done < 0 ? 0 : p.done < p.total ? p.done : p.total;
  char text[MAX_TEXT];
  const int at = erase(p, text);
  const int n = std::snprintf(text + at, MAX_SHOWN + 1, "%d%%", static_cast<int>(done * 100 / p.total));
  p.shown = n;
  p.print(text);
}

void progress_end(Progress& p) {
  if (p.shown > 0) {
    char text[MAX_TEXT];
    erase(p, text);
    p.print(text);
  }
  p.active = false;
}
