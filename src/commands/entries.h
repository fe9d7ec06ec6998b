// The old archive's entries as the commands walk them: the one place where what read_header
// found becomes the messages, and the ends, that the user sees.
#pragma once

#include <functional>

#include "archive/entry_header.h"

// Opens the archive the command reads as archive_in; fatal "Cannot read archive: %s" when
// it cannot.
void open_archive();
// Reads the next entry of archive_in into `h`: true for an entry, false at the end. Damage
// passed over is a warning ("An entry in %s has a bad header." and "  %d bytes skipped.\n");
// a file that is no archive and a method byte of 128 or more are fatal; a newer method says
// so on standard output and ends the run with EXIT_USAGE.
bool next_entry(EntryHeader& h);
// The steps of a rewrite (archive/rewrite.h), each failure ended with its fatal message:
// "Cannot read archive: %s", "Cannot create archive copy: %s", "Archive truncated in file
// %s" and the rest.
void begin_rewrite();
void copy_old_entry(const EntryHeader& h);
void install_rewrite();
// Finishes a rewrite: walks the old entries not yet read, each offered to `handle` (which
// returns false to have it copied unchanged; without `handle` every one is), then writes the
// end marker and installs the new archive. Each entry is read once, and the walk stops at
// the end marker: bytes after it are never read.
void copy_rest_and_install(const std::function<bool(EntryHeader&)>& handle = nullptr);
