// A ring of jobs that one thread fills and takes back in order while worker threads run
// them in between: the shape of both parallel crunch directions (pieces of a stream go out
// in order, are worked on side by side, and their results are used in order).
//
//   PieceRing<Job> ring(workers, slots, run, context);   (run(job, context) on any thread;
//                                                         the workers: a host WorkerPool)
//   PieceRing<Job> ring(lent, slots, run, context);      (the workers of a pool already
//                                                         running, lent for the ring's life)
//   Job& j = ring.fill(use);   ... fill j ...   ring.submit();
//   ring.take_done(use);       (non-blocking: uses the front job if it is finished)
//   ring.finish(use);          (every job submitted is used)
// `use(job)` runs on the filling thread, in the order the jobs were submitted. While the
// filling thread waits for a slot, it runs a job waiting for a worker itself, so `workers`
// threads plus the filling one are at work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "codec/uninitialised.h"
#include "host/workers.h"

// A job's byte buffers (codec/uninitialised.h): written before they are read, never zeroed.
using PieceBytes = UninitialisedVector<uint8_t>;

template <typename Job>
class PieceRing {
 public:
  using Run = void (*)(Job& job, const void* context);

  PieceRing(int workers, size_t slots, Run run, const void* context)
      : jobs_(slots), state_(slots, FREE), run_(run), context_(context) {
    start_workers(own_pool_, workers);
  }
  // On the threads of `lent`, a pool that other work shares: the ring's jobs go ahead of
  // what waits there. Threads that already ran have their memory in place: new threads
  // for every ring each took a heap of their own from the C library, whose first growth
  // (and the new threads' stacks) held the process's memory map while every other
  // thread's page faults waited, which made the first jobs of a large file's first pass
  // five to ten times slower; and a ring's threads beside those of the pool outnumbered
  // the processors.
  PieceRing(WorkerPool& lent, size_t slots, Run run, const void* context)
      : jobs_(slots), state_(slots, FREE), run_(run), context_(context), lent_(&lent) {}
  PieceRing(const PieceRing&) = delete;
  PieceRing& operator=(const PieceRing&) = delete;
  ~PieceRing() {
    if (!lent_) {
      stop_workers(own_pool_);  // the workers' calls left find nothing queued
      return;
    }
    // The calls still queued on the lent pool are taken back; those a thread has begun
    // are waited for (every job was used already: they find nothing to run).
    const size_t taken = withdraw(*lent_, this);
    std::unique_lock<std::mutex> lock(mutex_);
    calls_ -= taken;
    done_cv_.wait(lock, [&] { return calls_ == 0; });
  }

  // The next slot to fill, once the job that held it has been used.
  template <typename Use>
  Job& fill(Use& use) {
    const size_t k = filled_ % jobs_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    while (state_[k] != FREE) use_front(lock, use, true);
    return jobs_[k];
  }

  // Queues the slot fill() gave for a worker: each submitted job gets a call of its own on
  // the pool, which runs whichever job then waits in that slot, if any (the filling thread
  // may have run it already).
  void submit() {
    const size_t k = filled_ % jobs_.size();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_[k] = QUEUED;
      ++filled_;
      ++calls_;
    }
    auto call = [this, k] {
      std::unique_lock<std::mutex> lock(mutex_);
      run_if_queued(lock, k);
      if (--calls_ == 0) done_cv_.notify_all();
    };
    if (lent_)
      submit_first(*lent_, call, this);
    else
      ::submit(own_pool_, call);
  }

  // Uses the front job if it is done, and only that one: the filling thread goes back to
  // filling after each, so that the ring stays full. (Using every finished job at once kept
  // the workers idle while the filling thread wrote a dozen pieces in a row.)
  template <typename Use>
  void take_done(Use& use) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (used_ < filled_ && state_[used_ % jobs_.size()] == DONE) use_front(lock, use, false);
  }

  template <typename Use>
  void finish(Use& use) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (used_ < filled_) use_front(lock, use, true);
  }

 private:
  enum State : unsigned char { FREE, QUEUED, RUNNING, DONE };

  // Uses the front job when it is done; otherwise, when `wait`, runs it on this thread if
  // no worker has taken it yet (all of them are busy), or waits for the worker running it.
  // Only the front is run here: a later job would keep this thread from the reading and
  // writing that the workers wait on.
  template <typename Use>
  void use_front(std::unique_lock<std::mutex>& lock, Use& use, bool wait) {
    const size_t k = used_ % jobs_.size();
    if (state_[k] == DONE) {
      lock.unlock();
      use(jobs_[k]);
      lock.lock();
      state_[k] = FREE;
      ++used_;
      return;
    }
    if (!wait) return;
    if (state_[k] == QUEUED) {
      run_if_queued(lock, k);
      return;
    }
    done_cv_.wait(lock);
  }

  // Runs the job in slot k if it waits for a thread, with the lock released meanwhile.
  void run_if_queued(std::unique_lock<std::mutex>& lock, size_t k) {
    if (state_[k] != QUEUED) return;
    state_[k] = RUNNING;
    lock.unlock();
    run_(jobs_[k], context_);
    lock.lock();
    state_[k] = DONE;
    done_cv_.notify_all();
  }

  std::vector<Job> jobs_;
  std::vector<State> state_;
  Run run_;
  const void* context_;
  // Counts of jobs since the start; a job's slot is its count modulo the ring's size.
  size_t filled_ = 0;  // submitted
  size_t used_ = 0;    // handed to `use` and freed
  size_t calls_ = 0;   // submitted to the pool and not yet returned from it
  std::mutex mutex_;
  std::condition_variable done_cv_;
  WorkerPool* lent_ = nullptr;
  WorkerPool own_pool_;  // last: stopped (in the destructor) before the members above go
};
