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

// Takes the lock, opens the old archive if there is one ("Creating new archive: %s\n" when
// the name resolves to no file at all; fatal "Cannot read archive: %s" when it names one
// that cannot be opened) and creates the new one, mode 0600 beside an old archive (fatal
// "Cannot create archive copy: %s" when it cannot).
void begin_new_archive();
// Copies the entry whose header `h` was just read from `in` to `w` unchanged: the header,
// then the body; fatal "Archive truncated in file %s" when the header or the body runs past
// the end of the old archive.
void copy_entry(InStream& in, ArchiveWriter& w, const EntryHeader& h);
// Gives the new archive the old one's mode, group and owner and its newest stamp,
// writes it out to the disk, keeps the old archive as the backup (option B) and puts the
// new archive in its place in one atomic rename.
void install_new_archive();
