// The lock a rewrite holds for its whole run, so that two zul processes rewriting one
// archive take turns instead of one losing the other's update.
//
// The lock is an flock on the directory the new archive is renamed into, not on the
// archive file: the rename that installs the new archive would leave a lock on the old
// file guarding a name that no longer names it, and a new archive has no file to lock at
// all. The directory keeps its inode across the rename and exists before the archive, and
// it covers every name a rewrite uses there: SRC.$$$ and SRC.BAK serve SRC.ZUL and SRC.ARC
// alike. The kernel drops the lock when zul ends, however it ends. The price is that
// rewrites of different archives in one directory take turns too.
//
//   LockResult r = lock_directory(dir, LOCK_PATIENCE_MS);
//   if (r == LOCK_BUSY) { ...tell the user...; r = lock_directory(dir); }
//   if (r == LOCKED) { ... rewrite ... }   // held until zul exits
#pragma once

#include <string>

enum LockResult {
  LOCKED,             // held: waited for as long as another process held it
  LOCK_BUSY,          // another process still held it when the patience ran out
  LOCK_NO_DIRECTORY,  // the directory cannot be opened (missing, or not readable)
  LOCK_UNSUPPORTED,   // the file system refuses the lock
};

// How long a rewrite waits for the lock before it says that it waits.
constexpr int LOCK_PATIENCE_MS = 1000;

// Takes the exclusive lock of a directory ("" is the current one), waiting for it: for ever
// with a negative `patience_ms`, else that long at most (then LOCK_BUSY, nothing held).
LockResult lock_directory(const std::string& dir, int patience_ms = -1);
// Drops the lock taken last (a rewrite whose name now leads to another directory).
void unlock_directory();
