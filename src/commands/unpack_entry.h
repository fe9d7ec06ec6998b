// Unpacking an entry as the commands report it.
#pragma once

#include "archive/unpack.h"

// The messages of a status: the warnings of an unknown method and of a checksum that does
// not match (after the entry's bytes on a shared stream), the fatal ends of a damaged tree
// or string and of an archive that could not be read. 0 for ok, 1 otherwise.
int report_unpack(UnpackStatus status, OutStream* out, const EntryHeader& h);

// unpack_body with h.method, then report_unpack.
int unpack_entry(Unpacker& u, InStream& in, OutStream* out, const EntryHeader& h);
