#include "host/workers.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "host/cleanup.h"

namespace {

std::atomic<int> running_pools{0};

void work(WorkerPool& pool) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(pool.lock);
      pool.wake.wait(hold, [&] { return pool.stopping || !pool.jobs.empty(); });
      if (pool.jobs.empty()) return;  // stopping, and nothing left
      job = std::move(pool.jobs.front().run);
      pool.jobs.pop_front();
      if (pool.first > 0) --pool.first;
    }
    job();
  }
}

}  // namespace

void mark_done(Done& d) {
  // Notified under the lock: the waiter may destroy `d` as soon as it sees `done`, which it
  // cannot before the lock is released.
  std::lock_guard<std::mutex> hold(d.lock);
  d.done = true;
  d.changed.notify_all();
}

void wait_done(Done& d) {
  std::unique_lock<std::mutex> hold(d.lock);
  d.changed.wait(hold, [&] { return d.done; });
}

bool is_done(Done& d) {
  std::lock_guard<std::mutex> hold(d.lock);
  return d.done;
}

int online_cores() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

// Each thread that allocates gets a heap of its own from the C library, grown as it fills.
// Growing one (and giving memory back at its top) takes the process's lock on its memory
// map, which every page fault of every other thread then waits for: with workers starting
// together on small files, their first jobs ran about five times slower than later ones. A
// heap grown 64 MiB at a time (address space, backed only as it is touched) grows rarely:
// `zul a` of the corpus's 2,200 files took some 10% less. Set once, before the first pool.
// Blocks below HEAP_MAP_BOUND come from the heaps too, and freed memory stays there: the
// buffers of a large file's pieces (a quarter to 1 MiB each, a ring of threads + 2 per
// pass) were mapped for each pass and unmapped after it, and every unmapping stopped all
// the other threads for a TLB shootdown; taken from the heap, the second pass finds the
// first one's pages. 32 MiB is the largest bound glibc takes; what a run keeps is what it
// held at its peak.
constexpr int HEAP_TOP_PAD = 64 << 20;
constexpr int HEAP_MAP_BOUND = 32 << 20;
constexpr int HEAP_TRIM_BOUND = 256 << 20;
std::once_flag heap_tuned;

}  // namespace

void start_workers(WorkerPool& pool, int count) {
#if defined(M_TOP_PAD)
  std::call_once(heap_tuned, [] {
    mallopt(M_TOP_PAD, HEAP_TOP_PAD);
    mallopt(M_MMAP_THRESHOLD, HEAP_MAP_BOUND);
    mallopt(M_TRIM_THRESHOLD, HEAP_TRIM_BOUND);
  });
#endif
  StopSignalsHeld held;  // the threads inherit the blocked stop signals
  ++running_pools;
  pool.threads.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) pool.threads.emplace_back(work, std::ref(pool));
}

void submit(WorkerPool& pool, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.jobs.push_back({std::move(job), nullptr});
  }
  pool.wake.notify_one();
}

void submit_first(WorkerPool& pool, std::function<void()> job, const void* owner) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.jobs.insert(pool.jobs.begin() + static_cast<std::ptrdiff_t>(pool.first),
                     {std::move(job), owner});
    ++pool.first;
  }
  pool.wake.notify_one();
}

size_t withdraw(WorkerPool& pool, const void* owner) {
  std::lock_guard<std::mutex> hold(pool.lock);
  size_t taken = 0;
  // Only the first `first` jobs come from submit_first.
  for (size_t k = 0; k < pool.first;) {
    if (pool.jobs[k].owner == owner) {
      pool.jobs.erase(pool.jobs.begin() + static_cast<std::ptrdiff_t>(k));
      --pool.first;
      ++taken;
    } else {
      ++k;
    }
  }
  return taken;
}

void stop_workers(WorkerPool& pool) {
  if (pool.threads.empty()) return;
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.stopping = true;
  }
  pool.wake.notify_all();
  for (std::thread& t : pool.threads) t.join();
  pool.threads.clear();
  --running_pools;
}

bool workers_running() { return running_pools.load() > 0; }
