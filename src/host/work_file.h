// Work files: "$ZULTEMP.CRN", "$ZULTEMP.CVT" and run's "$ZULTEMP.*", shared by name with every
// other zul that runs in the same place, and so guarded.
//
// A work file is created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600, or 0700 for
// a program run starts) and locked (flock) for as long as it is in use; the kernel drops the
// lock when zul ends, however it ends. A file already at the name is taken over and emptied
// only when it is what a killed zul leaves: a regular file of the running user with one link
// and the work file's mode, held by no running zul. Anything else there (another user's
// file, a second link, other permissions, or a file a running zul holds) is never opened for
// writing: a private name beside it is used, or run is told the name is not its own.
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
#include <vector>

#include "host/stream.h"
#include "host/work_sum.h"

// What to do when the work name is not free: another running zul holds it, or a file that is
// not a work file of ours stands there.
enum class WorkNameBusy : uint8_t {
  USE_PRIVATE_NAME,  // make a hidden file of our own beside it (the name is only a place)
  // Run: the command line names the file, so the name is used exactly as given (no case or
  // short-name resolution); a running zul holding it is waited for, and a file that is not
  // ours there makes the creation fail with `foreign` set.
  WAIT,
};

// The modes a work file is made with; a stale one is taken over only with its own.
constexpr unsigned WORK_FILE_MODE = 0600;
constexpr unsigned WORK_PROGRAM_MODE = 0700;  // run's program, which is executed

struct WorkFile {
  OutStream out;          // open for writing; reopen_for_reading reads it back
  std::string path;       // host path in use: the work name, or the private name beside it
  int lock_fd = -1;       // read-only descriptor that holds the lock until the file is removed
  int cleanup_slot = -1;  // its entry in the cleanup registry
  // Creation failed because a file that is not a stale work file of ours stands under the
  // name (WorkNameBusy::WAIT only).
  bool foreign = false;
  // What went out to the file, summed as it was written: reading it back must give the same.
  WorkSum written;
};

// Creates (or takes over a stale) work file under `name` (resolved as names.h describes,
// except for WAIT), with `mode`. False when no work file can be made there. The WorkFile
// must not move while open.
bool create_work_file(WorkFile& w, const std::string& name, WorkNameBusy busy,
                      unsigned mode = WORK_FILE_MODE);
// True when the bytes `read` summed are exactly what was written to the work file.
bool work_file_reads_back(const WorkFile& w, const WorkSum& read);
// True when a file at exactly this host path is what a stale or running zul's work file of
// `mode` is: a regular file of the running user, one link, that mode. False also when
// nothing is there (the caller looks first).
bool is_own_work_file(const std::string& host_path, unsigned mode);
// Run's names in the current directory: the short name (upper case) of the first file there,
// in byte order, whose name is one of `names` (upper case, "$ZULTEMP.BAT" ...) ignoring case
// or by its short name, and that is not a work file of `mode` of the running user; "" when
// there is none. Directories are passed by: nothing is ever run from one. So is a file named
// exactly `created`: the name the work file is about to be created under, which
// create_work_file judges itself (a link or FIFO there makes the creation fail).
std::string find_foreign_work_file(const std::vector<std::string>& names, unsigned mode,
                                   const std::string& created);
// Closes the writing side (false when a write failed); the file stays locked (run starts a
// program from it, which a file open for writing cannot be).
bool finish_writing_work_file(WorkFile& w);
// Deletes the work file while it is still locked (so no other zul can have taken it over),
// then closes it. 0 on success, -1 when the name could not be removed (the file is closed).
int remove_work_file(WorkFile& w);
