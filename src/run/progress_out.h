// Where the progress of a long pass goes (base/progress.h), as the commands hand it to the
// passes. Only a person at a terminal sees it, with notes on: nothing of it reaches a pipe
// or a file, and nothing of it lands among data on standard output (P's entries, an archive
// written there).
#pragma once

#include "base/progress.h"

// After the words of a note whose line is still open ("analyzing, 45%"), on the stream the
// notes go to, when that stream is a terminal.
ProgressShow progress_on_note_line();
// On a line of its own on the error stream, for a pass that comes after the note's line has
// ended ("Extracting file: BIG.DAT" and below it "45%"), when the error stream is a terminal.
// The line is left empty when the pass ends, so the next message takes its place.
ProgressShow progress_on_own_line();
