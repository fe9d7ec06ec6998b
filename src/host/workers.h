// Worker threads: a fixed set of threads that run jobs in the order they were handed over.
// The caller keeps the order of the results itself (each job fills a record it owns and
// marks it done); the pool only runs them.
//
//   WorkerPool pool;  start_workers(pool, 4);
//   submit(pool, [&] { ... fill slot ...; mark_done(slot.done); });
//   wait_done(slot.done);                 // in the order the caller wants the results
//   stop_workers(pool);                   // runs what is queued, then joins
//
// Workers start with the stop signals blocked (host/cleanup.h), so a stop is handled by the
// main thread; while any pool runs, `workers_running` is true and the fatal exit path ends
// the process without running the destructors of objects the workers may still be using.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct PoolJob {
  std::function<void()> run;
  const void* owner = nullptr;  // whoever may withdraw it (submit_first)
};

struct WorkerPool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<PoolJob> jobs;
  size_t first = 0;  // jobs at the front given by submit_first, in the order given
  std::vector<std::thread> threads;
  bool stopping = false;
};

// A job's completion, which one thread marks and another waits for.
struct Done {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
};
void mark_done(Done& d);
void wait_done(Done& d);
bool is_done(Done& d);

// The number of processors online (at least 1).
int online_cores();

void start_workers(WorkerPool& pool, int count);
void submit(WorkerPool& pool, std::function<void()> job);
// A job that goes ahead of the jobs given by submit, after those given by submit_first
// before it (the caller waits on it before the others). `owner` may withdraw it.
void submit_first(WorkerPool& pool, std::function<void()> job, const void* owner = nullptr);
// Takes the jobs `owner` gave by submit_first that no thread has started out of the queue;
// returns how many. (A pool lent to someone for a while: what it left queued is not run.)
size_t withdraw(WorkerPool& pool, const void* owner);
// Runs every job still queued, then ends the threads. A pool never started stops at once.
void stop_workers(WorkerPool& pool);
// True while some pool has threads running.
bool workers_running();
