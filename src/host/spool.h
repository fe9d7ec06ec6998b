// The archive name "-": an archive read from standard input, or written to standard output.
//
// The commands read an archive as a file: they pass over the bodies of entries they do not
// want, and with more than one thread they read entries ahead by position. A pipe allows
// neither, so standard input is first copied, in order and never seeked, into a temporary
// file that no name reaches (in TMPDIR, else /tmp), and that copy is the archive. A new
// archive for standard output is written into such a file too (packing seeks back to
// complete a header) and sent out whole once it is complete.
#pragma once

#include <string>

#include "host/stream.h"

// Copies standard input to its end into a new temporary file; the name that opens the copy
// ("/dev/fd/N"), or "" when it cannot be made or written (no room) or standard input cannot
// be read.
std::string copy_standard_input();
// Creates a temporary file that no name reaches, for writing; false when it cannot.
bool create_spool(OutStream& s);
// Writes out `s`, then sends what it holds, from its start, to standard output; false when
// a write fails.
bool send_spool_to_standard_output(OutStream& s);
