/*
 * Defines the global settings and parses a thread count from text.
 */
#include "run/options.h"

#include "base/names.h"

Options options;

int thread_count_from(const char* text, int fallback) {
  if (!text || !*text) return fallback;
  long n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    // Growth stops past MAX_THREADS, so long digit strings cannot overflow: "99999" stays at 999.
    if (n <= MAX_THREADS) n = n * 10 + (*p - '0');
  }
  if (n < 1) return fallback;
  return n > MAX_THREADS ? MAX_THREADS : static_cast<int>(n);
}
