#include "host/cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

enum SlotState : int { FREE, CLAIMED, READY };  // READY: path complete, removed on a stop

struct Slot {
  std::atomic<int> state{FREE};
  char path[PATH_MAX];
};
Slot slots[CLEANUP_SLOTS];

// The signals that stop zul. SIGPIPE is one of them: zul's output piped into a reader that
// has had enough (`zul a ARC *.C | head -1`) ends the run like an interrupt, tidily.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void remove_all() {
  for (Slot& s : slots)
    if (s.state.load() == READY) {
      ::unlink(s.path);
      s.state.store(FREE);
    }
}

extern "C" void on_signal(int sig) {
  remove_all();
  ::_exit(128 + sig);
}

}  // namespace

int track_unfinished(const std::string& host_path) {
  std::string abs = host_path;
  if (abs.empty() || abs[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return -1;
    abs = std::string(cwd) + "/" + abs;
  }
  if (abs.size() >= PATH_MAX) return -1;
  for (int k = 0; k < CLEANUP_SLOTS; ++k) {
    Slot& s = slots[k];
    int expected = FREE;
    if (!s.state.compare_exchange_strong(expected, CLAIMED)) continue;
    // The path is complete before the slot is READY: a signal sees a whole name or none.
    std::memcpy(s.path, abs.c_str(), abs.size() + 1);
    s.state.store(READY);
    return k;
  }
  return -1;
}

void finish_tracked(int slot) {
  if (slot >= 0 && slot < CLEANUP_SLOTS) slots[slot].state.store(FREE);
}

void remove_unfinished() { remove_all(); }

void exit_at_once(int code) { ::_exit(code); }

void install_signal_cleanup() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : STOP_SIGNALS) sigaddset(&sa.sa_mask, sig);
  for (int sig : STOP_SIGNALS) {
    // A signal the caller ignores (nohup, a background job) stays ignored.
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : STOP_SIGNALS) sigaddset(&stops, sig);
  ::pthread_sigmask(SIG_BLOCK, &stops, &old);
}

StopSignalsHeld::~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
