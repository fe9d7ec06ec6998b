// Rewriting an archive: a command that changes an archive writes a complete new one beside
// it (".$$$"), copying kept entries unchanged, and swaps it in at the end. The old archive is
// never modified: until install_new_archive it stays as it was, and a run that stops early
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

extern ArchiveWriter archive_writer;  // the new archive, open between begin and install
extern bool old_archive_found;        // begin_new_archive opened an old archive as archive_in

// What a step of a rewrite came to. Nothing is ended here: the command ends the run on a
// failure with the message given (the names from the routines below, the old archive as
// archive_paths.archive_path, an entry by its printable name).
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

// Takes the lock, opens the old archive if there is one ("Creating new archive: %s\n" when
// the name resolves to no file at all; CANNOT_READ when it names one that cannot be opened)
// and creates the new one, mode 0600 beside an old archive (CANNOT_CREATE when it cannot).
RewriteStatus begin_new_archive();
// Copies the entry whose header `h` was just read from `in` to `w` unchanged: the header,
// then the body; TRUNCATED when the header or the body runs past the end of the old archive,
// CANNOT_READ when reading it fails.
RewriteStatus copy_entry(InStream& in, ArchiveWriter& w, const EntryHeader& h);
// Gives the new archive the old one's mode, group and owner and its newest stamp,
// writes it out to the disk, keeps the old archive as the backup (option B) and puts the
// new archive in its place in one atomic rename.
RewriteStatus install_new_archive();

// The names a rewrite's messages show: the new archive and the backup as the user gave
// them, or the host paths behind a link; the file the archive name leads to.
const char* rewrite_new_archive_shown();
const char* rewrite_backup_shown();
const char* rewrite_target();
