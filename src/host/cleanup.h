// Files zul has created and not yet finished: the new archive while it is written, work
// files, a half-extracted temporary file. They are removed on every fatal exit and when a
// SIGINT, SIGTERM, SIGHUP or SIGPIPE ends zul, so that nothing half-made is left behind.
//
//   int slot = track_unfinished(host_path);   // right after creating the file
//   ... write it ...
//   finish_tracked(slot);                      // once renamed into place or deleted
//
// The registry is a fixed table of directory descriptors and last components, so that the
// signal handler can walk it without allocating (unlinkat is async-signal-safe) and reach a
// file of any path length.
#pragma once

#include <signal.h>

#include <string>

constexpr int CLEANUP_SLOTS = 32;  // files unfinished at once: archive, backup, work files

// Remembers a file to remove should zul stop now; a relative path is taken against the
// current directory of this moment. Returns its slot, or -1 when the table is full or its
// directory cannot be opened (the file is then simply not removed on a stop).
int track_unfinished(const std::string& host_path);
// The file is finished (or already gone): it is no longer removed on a stop. -1 is ignored.
void finish_tracked(int slot);
// Removes every tracked file and forgets them (the fatal exit path).
void remove_unfinished();
// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the tracked files, then end zul with 128 + the
// signal. A signal the caller ignores stays ignored (a write to a closed pipe then fails).
void install_signal_cleanup();
// Ends the process now, without the destructors of static objects (which worker threads may
// still be using); the caller has flushed what must go out.
[[noreturn]] void exit_at_once(int code);

// Holds the stop signals back while it lives: a file created meanwhile is in the registry
// before a stop can remove zul, so it is never left behind unregistered.
struct StopSignalsHeld {
  sigset_t old;
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};
