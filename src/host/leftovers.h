// What an extraction that was killed (SIGKILL, a crash, a power cut: nothing ran its
// clean-up) left behind: its hidden temporary file, which no later run would ever reuse.
//
//   const int64_t started = wall_clock_ns();   // as the run begins (host/clock.h)
//   remove_stale_replacements("", started);    // once, before the first file goes there
#pragma once

#include <cstdint>
#include <string>

// Removes from directory `dir` ("" the current one) each temporary file of an extraction
// (REPLACEMENT_PREFIX and REPLACEMENT_LETTERS, host/stream.h) that is a regular file of the
// running user with one link, last modified and changed before `started_ns` (host/clock.h),
// and locked by no one: a running extraction holds the lock on its own. Another user's file,
// a symbolic or hard link, a directory, a newer or a locked file stay. Returns how many
// were removed; a directory that cannot be read removes none.
int remove_stale_replacements(const std::string& dir, int64_t started_ns);
