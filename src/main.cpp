// zul: a file archiver. The driver does the work; main only hands it the words.
#include "cli/driver.h"
#include "run/fatal.h"

int main(int argc, char** argv) { end_program(zul_main(argc - 1, argv + 1)); }
