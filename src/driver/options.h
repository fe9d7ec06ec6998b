// The run's settings: option letters, the work-file prefix and the archive's three names.
#pragma once

#include <string>

struct Options {
  bool keep_backup = false;   // B: the old archive survives under backup_path
  bool warn = true;           // W clears: warnings and non-fatal error messages
  bool note = true;           // N clears: progress notes and "File not found" reports
  bool store_only = false;    // S: pack by storing, without analysis
  bool totals_only = false;   // K: list only totals; packing stores as with S
  bool verbose_list = false;  // V: the long listing layout
};

struct ArchivePaths {
  std::string archive_path;      // the archive, ".ZUL" supplied when the word has no extension
  std::string new_archive_path;  // same name with ".$$$": the new archive while it is written
  std::string backup_path;       // same name with ".BAK": the old archive kept by option B
};

extern Options options;
extern ArchivePaths archive_paths;
extern bool temp_dir_set;      // "ZULTEMP" is set (possibly empty)
extern std::string temp_dir;   // its value, a plain prefix for work-file names

// Builds the three names from the archive word (already upper-cased).
void set_archive_paths(const char* archive_word);
