#include "host/cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/names.h"

namespace {

// READY: the slot is complete and its file is removed on a stop. Whoever takes a READY slot
// (a stop removing the file, or finish_tracked) first makes it CLAIMED, so that the two
// never both use its directory descriptor, nor one after the other has closed it.
enum SlotState : int { FREE, CLAIMED, READY };

// A file is kept as its directory's descriptor and its last component, not as a path:
// unlinkat then reaches it however deep the directory lies (an absolute path may exceed
// PATH_MAX), and wherever the current directory has moved since.
struct Slot {
  std::atomic<int> state{FREE};
  int dir_fd = -1;
  char name[NAME_MAX + 1];  // a last component has at most NAME_MAX bytes
};
Slot slots[CLEANUP_SLOTS];

// A descriptor that only names the directory: it needs no read permission on it, just the
// search permission that creating the file there needed too.
#ifdef O_PATH
constexpr int DIRECTORY_ONLY = O_PATH;
#else
constexpr int DIRECTORY_ONLY = O_RDONLY;
#endif

// The signals that stop zul. SIGPIPE is one of them: zul's output piped into a reader that
// has had enough (`zul a ARC *.C | head -1`) ends the run like an interrupt, tidily.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes the file of a READY slot and frees it; a slot in any other state is left alone.
// Only async-signal-safe calls: the signal handler uses it.
void remove_slot(Slot& s) {
  int expected = READY;
  if (!s.state.compare_exchange_strong(expected, CLAIMED)) return;
  ::unlinkat(s.dir_fd, s.name, 0);
  ::close(s.dir_fd);
  s.dir_fd = -1;
  s.state.store(FREE);
}

void remove_all() {
  for (Slot& s : slots) remove_slot(s);
}

extern "C" void on_signal(int sig) {
  remove_all();
  ::_exit(128 + sig);
}

}  // namespace

int track_unfinished(const std::string& host_path) {
  const std::string dir = directory_of(host_path);
  const std::string name = split_path(host_path).last;
  if (name.empty() || name.size() > NAME_MAX) return -1;
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), DIRECTORY_ONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return -1;
  for (int k = 0; k < CLEANUP_SLOTS; ++k) {
    Slot& s = slots[k];
    int expected = FREE;
    if (!s.state.compare_exchange_strong(expected, CLAIMED)) continue;
    // The slot is complete before it is READY: a signal sees a whole entry or none.
    s.dir_fd = dir_fd;
    std::memcpy(s.name, name.c_str(), name.size() + 1);
    s.state.store(READY);
    return k;
  }
  ::close(dir_fd);
  return -1;
}

void finish_tracked(int slot) {
  if (slot < 0 || slot >= CLEANUP_SLOTS) return;
  Slot& s = slots[slot];
  int expected = READY;
  // Not READY: a stop is removing the file this moment and ends zul next.
  if (!s.state.compare_exchange_strong(expected, CLAIMED)) return;
  ::close(s.dir_fd);
  s.dir_fd = -1;
  s.state.store(FREE);
}

void remove_unfinished() {
  // A stop arriving here would find a slot this thread has taken and is removing: it waits
  // until every file is gone.
  StopSignalsHeld held;
  remove_all();
}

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

// Restores the caller's earlier mask, so a stop held meanwhile arrives now unless it was blocked
// before.
StopSignalsHeld::~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
