/*
 * Writes the usage screen and the version line to standard output; both take the version from
 * ZUL_VERSION.
 */
#include "cli/usage.h"

#include <cstdio>

// zul_main calls this for "--help", returning 0, and for fewer than two words, returning
// EXIT_USAGE.
void print_usage() {
  std::printf("zul %s (built %s), a file archiver.\n", ZUL_VERSION, ZUL_BUILD_DATE);
  std::printf("Free software: copy, use and share it as you like; it comes with no warranty.\n\n");
  // The braces hold the same 13 letters as COMMAND_LETTERS in the driver, which accepts just one
  // of them per run; keep the two lists in step.
  std::printf("Usage: ZUL {amufdxerplvtc}[bswn]");
  std::printf(" <archive> [<filename> . . .]\n");
  std::printf("Where:   a   = add files to archive\n");
  std::printf("         m   = move files to archive\n");
  std::printf("         u   = update files in archive\n");
  std::printf("         f   = freshen files in archive\n");
  std::printf("         d   = delete files from archive\n");
  // Both letters reach the same extract_entries call.
  std::printf("         x,e = extract files from archive\n");
  std::printf("         r   = run files from archive\n");
  std::printf("         p   = copy files from archive to stdout\n");
  std::printf("         l   = list files in archive\n");
  std::printf("         v   = verbose listing of files in archive\n");
  std::printf("         t   = test archive integrity\n");
  std::printf("         c   = convert entry to new packing method\n");
  std::printf("         b   = retain backup copy of archive\n");
  std::printf("         s   = suppress compression (store only)\n");
  std::printf("         w   = suppress warning messages\n");
  std::printf("         n   = suppress notes and comments\n");
}

void print_version() { std::printf("zul %s\n", ZUL_VERSION); }
