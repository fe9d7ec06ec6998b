// Rewriting an archive: a command that changes an archive writes a complete new one beside
// it (".$$$"), copying kept entries unchanged, and swaps it in at the end. The old archive is
// never modified: until install_new_archive it stays as it was.
#pragma once

#include <cstdint>

#include "host/stream.h"

extern OutStream archive_out;    // the new archive, open between begin and install
extern bool old_archive_found;   // begin_new_archive opened an old archive as archive_in

// Opens the old archive if there is one ("Creating new archive: %s\n" otherwise) and creates
// the new one (fatal "Cannot create archive copy: %s" when it cannot).
void begin_new_archive();
// Copies `count` bytes unchanged; bytes missing at the end of the input are written as 0xFF.
void copy_entry(InStream& in, OutStream& out, int64_t count);
// Stamps the new archive with newest_stamp, writes it out to the disk, keeps the old archive
// as the backup (option B) and puts the new archive in its place in one atomic rename.
void install_new_archive();
