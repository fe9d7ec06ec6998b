/*
 * Runs tables of setting texts, null for an unset one, through two parsers, each with a fallback
 * that no accepted row expects.
 */
#include <gtest/gtest.h>

#include "run/options.h"

TEST(ThreadCount, FromTheSetting) {
  struct Case {
    const char* text;
    int want;
  };
  // Too large a count is capped, even one past 64 bits; zero or a stray character gives 7.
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

TEST(ProgressDelay, FromTheSetting) {
  struct Case {
    const char* text;
    uint64_t want;
  };
  // Here zero counts, and excess falls back uncapped: 86400001 gives 1000.
  const Case cases[] = {
      {nullptr, 1000}, {"", 1000},   {"0", 0},       {"250", 250},  {"-1", 1000},
      {"1s", 1000},    {" 5", 1000}, {"86400000", 86400000}, {"86400001", 1000},
      {"99999999999999999999999", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(progress_delay_from(c.text, 1000), c.want);
  }
}
