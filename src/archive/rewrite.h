// Rewriting an archive: a command that changes an archive writes a complete new one beside
// it (".$$$"), copying kept entries unchanged, and swaps it in at the end. The old archive is
// never modified: until replace_old_archive it stays as it was, and a run that stops early
// (fatal, a signal) removes its unfinished new archive.
//
// A rewrite holds the lock of the archive's directory (host/lock.h) from begin to exit, so
// a second rewrite of the archive waits and then reads what the first one left. An archive
// name that is a symbolic link rewrites the file the link points to: the new archive and
// the backup are made beside that file, and the link stays.
#pragma once

#include <cstdint>

#include "archive/entry_header.h"
#include "host/stream.h"

#include <string>

#include "base/archive_paths.h"

// The files of a rewrite as host paths, all in one directory: the file the new archive
// replaces (a link's target) or the name a new archive takes, the new archive, the backup.
struct RewritePaths {
  std::string target;
  std::string new_archive;
  std::string backup;
  bool exists = false;      // target names a file
  bool link = false;        // reached through a symbolic link
  bool unreadable = false;  // names something that cannot be followed to a file
};

// One rewrite from begin to install: the old archive as it is read, the new one as it is
// written. The command that rewrites owns it.
struct Rewrite {
  const ArchivePaths* names = nullptr;  // the archive's names (set by the caller)
  bool keep_backup = false;             // option B (set by the caller)
  bool with_threads = false;  // other threads may work for the rewrite (set by the caller)
  // The new archive goes to standard output, and there is no old one (set by the caller):
  // it is written into a file no name reaches and sent out whole by close_new_archive.
  bool to_standard_output = false;
  // Told the directory ("" the current one) once, when its lock is not had within
  // LOCK_PATIENCE_MS (host/lock.h); the rewrite then goes on waiting (set by the caller;
  // null: it waits without a word).
  void (*lock_waiting)(const std::string& directory) = nullptr;
  bool old_found = false;               // an old archive was opened as `old`
  ArchiveReader old;
  ArchiveWriter writer;
  RewritePaths paths;
  int new_archive_slot = -1;  // the new archive in the registry of unfinished files
  // The new archive's device and inode, once create_new_archive made it (known false if
  // they could not be had): a listed file that is the new archive itself is never packed.
  bool new_identity_known = false;
  uint64_t new_device = 0, new_inode = 0;
  // Something other than an old entry copied as it was went into the new archive, or an old
  // entry was left out (set by the command): without it the old archive stays as it is.
  bool changed = false;
  int stamp_error = 0;  // close_new_archive: the error number setting the new stamp met (0: none)
};

// What a step of a rewrite came to. Nothing is ended here: the command ends the run on a
// failure with the message given (the names from the routines below, the old archive as
// names->archive_path, an entry by its printable name).
enum class RewriteStatus {
  OK,
  CANNOT_READ,         // "Cannot read archive: %s" (the old archive)
  CANNOT_LOCK,         // "Cannot lock archive: %s" (the old archive)
  CANNOT_CREATE,       // "Cannot create archive copy: %s" (rewrite_new_archive_shown)
  INVALID_NAME,        // "Invalid archive name: %s" (rewrite_target)
  TRUNCATED,           // "Archive truncated in file %s" (the entry being copied)
  WRITE_FAIL,          // "Write fail (disk full?)"
  CANNOT_KEEP_BACKUP,  // "Cannot rename %s to %s" (the old archive, rewrite_backup_shown)
  CANNOT_REPLACE,      // "Cannot rename %s to %s" (rewrite_new_archive_shown, the old archive)
};

// Takes the lock and opens the old archive if there is one (old_found; CANNOT_READ when the
// name leads to something that cannot be opened). When none was found the command says
// "Creating new archive: %s\n" before the next step.
RewriteStatus open_old_archive(Rewrite& r);
// Creates the new archive, mode 0600 beside an old archive (CANNOT_CREATE when it cannot).
RewriteStatus create_new_archive(Rewrite& r);
// Copies the entry whose header `h` was just read from `in` to `w` unchanged: the header,
// then the body; TRUNCATED when the header or the body runs past the end of the old archive,
// CANNOT_READ when reading it fails, WRITE_FAIL when writing `w` failed (first: the bytes
// past a failed write never reached the new archive, whatever the old one held).
RewriteStatus copy_entry(InStream& in, ArchiveWriter& w, const EntryHeader& h);
// Gives the new archive the old one's mode, group and owner and its newest stamp, writes it
// out to the disk and closes it, then keeps the old archive as the backup (keep_backup):
// the command then says "Keeping backup archive: %s\n" (rewrite_backup_shown).
// A stamp that could not be set is no failure of the rewrite: its error number is left in
// r.stamp_error for the command to say.
RewriteStatus close_new_archive(Rewrite& r);
// Puts the new archive in the old one's place in one atomic rename.
RewriteStatus replace_old_archive(Rewrite& r);
// Ends a rewrite that changed nothing of an old archive: the new archive (a copy) is removed
// and the old one stays as it was, its inode, stamp and bytes; no backup is made. CANNOT_READ
// when reading the old archive failed (the copy would have ended early).
RewriteStatus discard_new_archive(Rewrite& r);

// The names a rewrite's messages show: the new archive and the backup as the user gave
// them, or the host paths behind a link; the file the archive name leads to.
const char* rewrite_new_archive_shown(const Rewrite& r);
const char* rewrite_backup_shown(const Rewrite& r);
const char* rewrite_target(const Rewrite& r);
