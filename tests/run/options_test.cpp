/*
 * Runs a table of setting texts against a fallback of 7, which unset, empty, zero, negative or
 * malformed text must give.
 */
#include <gtest/gtest.h>

#include "run/options.h"

TEST(ThreadCount, FromTheSetting) {
  struct Case {
    const char* text;
    int want;
  };
  // The 20-digit text exceeds 64 bits, yet must be capped like 257, not wrap or fall back to 7.
  const Case cases[] = {
      {nullptr, 7}, {"", 7},    {"1", 1},     {"2", 2},          {"15", 15},
      {"0", 7},     {"-3", 7},  {"4x", 7},    {" 4", 7},         {"abc", 7},
      {"256", 256}, {"257", MAX_THREADS}, {"99999999999999999999", MAX_THREADS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(thread_count_from(c.text, 7), c.want);
  }
}
