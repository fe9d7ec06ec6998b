// Shared by the fuzz targets: the tests' encoder is put back to its
// start so that every input runs the same way.
#pragma once

// Resets the tests' crunch encoder; sends standard output to /dev/null.
void fuzz_reset();
