/*
 * Holds the one settings object and parses two numeric settings digit by digit, so a sign, a space
 * or a letter gives the fallback.
 */
#include "run/options.h"

#include "base/names.h"

Options options;

int thread_count_from(const char* text, int fallback) {
  if (!text || !*text) return fallback;
  long n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    // Growth stops once n passes 256, so endless digits cannot overflow, yet later characters are
    // still checked: "9999x" gives the fallback.
    if (n <= MAX_THREADS) n = n * 10 + (*p - '0');
  }
  if (n < 1) return fallback;
  return n > MAX_THREADS ? MAX_THREADS : static_cast<int>(n);
}

uint64_t progress_delay_from(const char* text, uint64_t fallback) {
  constexpr uint64_t DAY_MS = 24 * 60 * 60 * 1000;
  if (!text || !*text) return fallback;
  uint64_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > DAY_MS) return fallback;
  }
  return n;
}
