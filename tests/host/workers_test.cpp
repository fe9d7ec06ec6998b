#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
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

// Jobs given by submit_first go ahead of those given by submit; what an owner withdraws
// before a thread starts it never runs, and the rest runs as queued.
TEST(Workers, WithdrawnJobsNeverRun) {
  WorkerPool pool;
  start_workers(pool, 1);
  std::mutex gate;
  gate.lock();  // holds the one thread in its first job
  Done started;
  submit(pool, [&] {
    mark_done(started);
    std::lock_guard<std::mutex> hold(gate);
  });
  wait_done(started);
  std::vector<int> order;
  std::mutex order_lock;
  auto note = [&](int k) {
    return [&, k] {
      std::lock_guard<std::mutex> hold(order_lock);
      order.push_back(k);
    };
  };
  const int mine = 0, theirs = 0;
  submit(pool, note(1));
  submit_first(pool, note(2), &mine);
  submit_first(pool, note(3), &theirs);
  submit_first(pool, note(4), &mine);
  EXPECT_EQ(withdraw(pool, &mine), 2u);
  EXPECT_EQ(withdraw(pool, &mine), 0u);
  gate.unlock();
  stop_workers(pool);
  EXPECT_EQ(order, (std::vector<int>{3, 1}));
}
