#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "host/workers.h"

// Jobs run on the workers; each result is taken in the order handed over, whatever order
// they finish in.
TEST(Workers, ResultsAreTakenInTheOrderGiven) {
  for (int threads : {1, 2, 15}) {
    SCOPED_TRACE(threads);
    WorkerPool pool;
    start_workers(pool, threads);
    EXPECT_TRUE(workers_running());
    struct Slot {
      Done done;
      long value = 0;
    };
    constexpr int JOBS = 500;
    std::vector<std::unique_ptr<Slot>> slots;
    for (int k = 0; k < JOBS; ++k) {
      slots.push_back(std::make_unique<Slot>());
      Slot* s = slots.back().get();
      submit(pool, [s, k] {
        long v = 0;
        for (int i = 0; i < (JOBS - k) * 100; ++i) v += i % 7;  // early jobs take longest
        s->value = v + k;
        mark_done(s->done);
      });
    }
    for (int k = 0; k < JOBS; ++k) {
      wait_done(slots[k]->done);
      long v = 0;
      for (int i = 0; i < (JOBS - k) * 100; ++i) v += i % 7;
      ASSERT_EQ(slots[k]->value, v + k);
    }
    stop_workers(pool);
    EXPECT_FALSE(workers_running());
  }
}

TEST(Workers, StopRunsWhatIsQueued) {
  WorkerPool pool;
  start_workers(pool, 3);
  std::atomic<int> ran{0};
  for (int k = 0; k < 100; ++k) submit(pool, [&] { ++ran; });
  stop_workers(pool);
  EXPECT_EQ(ran.load(), 100);
  WorkerPool never;
  stop_workers(never);  // a pool never started stops at once
  EXPECT_GE(online_cores(), 1);
}
