// Work files: "$ZULTEMP.CRN", "$ZULTEMP.CVT" and run's "$ZULTEMP.*", shared by name with every
// other zul that runs in the same place, and so guarded.
//
// A work file is created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600) and locked
// (flock) for as long as it is in use; the kernel drops the lock when zul ends, however it
// ends. A file already at the name is either held by a running zul (locked: never touched)
// or stale, left by a zul that was killed (no lock: taken over and emptied, as before).
// A symbolic link, directory or FIFO at the name makes the creation fail.
//
//   WorkFile w;
//   if (create_work_file(w, "$ZULTEMP.CRN", WorkNameBusy::USE_PRIVATE_NAME)) {
//     put_byte(w.out, ...); ... reopen_for_reading(in, w.out) ...
//     if (remove_work_file(w) != 0) warning(...);
//   }
//
// While it exists the file is in the cleanup registry (host/cleanup.h): a fatal error or a
// signal removes it.
#pragma once

#include <cstdint>
#include <string>

#include "host/stream.h"

// What to do when another running zul holds the work name.
enum class WorkNameBusy : uint8_t {
  USE_PRIVATE_NAME,  // make a hidden file of our own beside it (the name is only a place)
  WAIT,              // wait until it is free (run: the command line names the file)
};

struct WorkFile {
  OutStream out;          // open for writing; reopen_for_reading reads it back
  std::string path;       // host path in use: the work name, or the private name beside it
  int lock_fd = -1;       // read-only descriptor that holds the lock until the file is removed
  int cleanup_slot = -1;  // its entry in the cleanup registry
};

// Creates (or takes over a stale) work file under `name` (resolved as names.h describes).
// False when no work file can be made there. The WorkFile must not move while open.
bool create_work_file(WorkFile& w, const std::string& name, WorkNameBusy busy);
// Closes the writing side (false when a write failed); the file stays locked (run starts a
// program from it, which a file open for writing cannot be).
bool finish_writing_work_file(WorkFile& w);
// Deletes the work file while it is still locked (so no other zul can have taken it over),
// then closes it. 0 on success, -1 when the name could not be removed (the file is closed).
int remove_work_file(WorkFile& w);
