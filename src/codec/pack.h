// The packing pipeline: one file becomes the body of one entry, in whichever of stored,
// packed, squeezed or crunched form is smallest. One analysis pass measures all three
// compressed forms at once (crunching into the work file "$ZULTEMP.CRN"); the second pass
// writes the winner (crunching is copied from the work file, not redone).
#pragma once

#include <string>

#include "archive/entry_header.h"
#include "host/stream.h"

// input: open at the start of the file; archive: where the body begins. Fills packed_size,
// crc, unpacked_size and current_method; the archive stream ends just after the body.
// Should the work file's name reach the file being read or either archive, the file is
// packed without a work file rather than that file emptied.
void pack_file(InStream& input, OutStream& archive, EntryHeader& header);

// The method of the smallest form, from the file's length and the packed, squeezed and
// crunched sizes: METHOD_STORED, METHOD_PACKED, METHOD_SQUEEZED or METHOD_CRUNCHED. On a
// tie stored beats all, then crunched beats squeezed and packed, and squeezed beats packed.
// The sizes are 64-bit so that a form larger than 2 GiB (NCR can double a file) never wins
// by wrapping negative.
int choose_method(int64_t length, int64_t packed, int64_t squeezed, int64_t crunched);

// A whole new entry at the end of archive_out: a placeholder header (method 7), the body
// from pack_file, then the final header written over the placeholder; archive_out ends up
// just after the body.
void pack_entry(InStream& input, EntryHeader& header);
