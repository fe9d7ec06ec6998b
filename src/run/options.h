// The run's settings: option letters, the work-file prefix and the archive's names.
#pragma once

#include <string>

#include "base/archive_paths.h"
#include "base/progress.h"

// Everything the command line decided. The one global below it is the command line's own
// `options`, read by cli/ and commands/; the layers below take what they need as arguments.
struct Options {
  bool keep_backup = false;   // B: the old archive survives under backup_path
  bool warn = true;           // W clears: warnings and non-fatal error messages
  bool note = true;           // N clears: progress notes and "File not found" reports
  bool store_only = false;    // S: pack by storing, without analysis
  bool totals_only = false;   // K: list only totals; packing stores as with S
  bool verbose_list = false;  // V: the long listing layout
  ArchivePaths paths;         // the archive's names
  bool archive_to_stdout = false;  // A of the archive "-": the new archive goes to standard output
  bool temp_dir_set = false;  // "ZULTEMP" is set (possibly empty)
  std::string temp_dir;       // its value, a plain prefix for work-file names
  // Threads that pack or unpack at once: "ZULTHREADS", else the CPUs the process may run on
  // (host/cpus.h). 1 is the one-thread program; the archive, the messages and their order are the same at any count.
  int threads = 1;
  // How long a pass lasts before its progress shows: "ZULPROGRESSMS" (tests shorten it).
  uint64_t progress_delay_ms = PROGRESS_DELAY_MS;
};

constexpr int MAX_THREADS = 256;

// The thread count "ZULTHREADS" asks for: a whole number from 1 up (above MAX_THREADS counts
// as MAX_THREADS); anything else, or nothing, gives `fallback`.
int thread_count_from(const char* text, int fallback);

// The delay "ZULPROGRESSMS" asks for: a whole number of milliseconds (from 0, at most a day);
// anything else gives `fallback`.
uint64_t progress_delay_from(const char* text, uint64_t fallback);

extern Options options;
