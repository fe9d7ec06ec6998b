// Shared by the fuzz targets: the options and the tests' encoder are put back to their
// start so that every input runs the same way.
#pragma once

// Resets the options and the tests' crunch encoder; sends standard output to /dev/null.
void fuzz_reset();
