// The old archive's entries as the commands walk them: the one place where what read_header
// found becomes the messages, and the ends, that the user sees; and the steps of a rewrite
// with their messages.
#pragma once

#include <functional>

#include "archive/entry_header.h"
#include "archive/pack.h"
#include "archive/rewrite.h"
#include "zul/archive.h"

// Opens the archive the command reads; fatal "Cannot read archive: %s" when it cannot.
void open_archive(ArchiveReader& r);
// The fatal end of an archive that cannot be read to its end: "Cannot read archive: %s".
[[noreturn]] void end_unreadable();
// Reads the next entry of `r` into `h`: true for an entry, false at the end. Damage passed
// over is a warning ("An entry in %s has a bad header." and "  %d bytes skipped.\n") and a
// failure of the run; a file that is no archive, a method byte of 128 or more and a failed
// read are fatal; a newer method says so on standard output and ends the run with EXIT_USAGE.
bool next_entry(ArchiveReader& r, EntryHeader& h);
// The same through libzul's walk (list reads headers only): the archive found by its name
// as above, each entry with the same warnings and ends.
void open_archive(zul::Reader& r);
bool walk_entry(zul::Reader& r, zul::Entry& e);
// The steps of a rewrite (archive/rewrite.h) for the archive of the command line, each
// failure ended with its fatal message: "Cannot read archive: %s", "Cannot create archive
// copy: %s", "Archive truncated in file %s" and the rest. begin_rewrite says "Creating new
// archive: %s" when there is no old archive and `may_create` (a, m and u); without it (the
// commands that only change entries there are) a missing archive is "Cannot read archive:
// %s" and nothing is created. install_rewrite says "Keeping backup archive: %s" under
// option B.
void begin_rewrite(Rewrite& rw, bool may_create);
void copy_old_entry(Rewrite& rw, const EntryHeader& h);
void install_rewrite(Rewrite& rw);
// Finishes a rewrite: walks the old entries not yet read, each offered to `handle` (which
// returns false to have it copied unchanged; without `handle` every one is), then writes the
// end marker and installs the new archive. Each entry is read once, and the walk stops at
// the end marker: bytes after it are never read. `at_end`, when given, runs once the walk has
// met the end, before anything more is written.
void copy_rest_and_install(Rewrite& rw, const std::function<bool(EntryHeader&)>& handle = nullptr,
                           const std::function<void()>& at_end = nullptr);

// The packing pipeline's settings for this run's rewrite: analysis unless S or K, its notes
// printed as they come (warnings under W's rule), the work file "$ZULTEMP.CRN" beside the
// archive or under ZULTEMP.
PackSettings pack_settings(const Rewrite& rw);
// The same for packing beside open archives of the caller's own (either may be null).
PackSettings pack_settings(const InStream* old_archive, const OutStream* new_archive);
// pack_entry into the rewrite's new archive; true when the entry went in. A file left out is
// reported with `shown` and counts as a failure: "File changed while being read: %s" (it
// kept changing), "Cannot read file: %s" (a read failed), "File too large: %s" (it grew past
// 2 GiB - 1); a work file that cannot be read back ends the run ("Write fail (disk full?)").
// `read`, when given, gets the file's facts as its bytes were read.
bool pack_new_entry(Packer& packer, InStream& input, Rewrite& rw, EntryHeader& h,
                    const PackSettings& settings, const char* shown, FileFacts* read = nullptr);
// The same for a body packed ahead by a worker (commands/pack_ahead.h).
struct AheadFile;
bool write_new_entry_ahead(AheadFile& f, Rewrite& rw, EntryHeader& h, const char* shown);
// write_packed_ahead into the rewrite's new archive with the notes printed (convert).
PackStatus write_entry_ahead(AheadFile& f, Rewrite& rw, EntryHeader& h);
