// The run's settings: option letters, the work-file prefix and the archive's names.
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

// Messages show the upper-cased names; the files are found and created by the `_file`
// names, which keep the archive word's spelling as typed so that a user's own spelling is
// tried first on this host.
struct ArchivePaths {
  std::string archive_path;      // the archive, ".ZUL" supplied when the word has no extension
  std::string new_archive_path;  // same name with ".$$$": the new archive while it is written
  std::string backup_path;       // same name with ".BAK": the old archive kept by option B
  std::string archive_file;      // the word as typed (".ZUL" supplied likewise): finds the archive
  std::string created_archive_file;  // the typed directory and archive_path's last component:
                                     // the name a new archive gets when none exists
  std::string new_archive_file;  // the typed directory and new_archive_path's last component
  std::string backup_file;       // the typed directory and backup_path's last component
};

extern Options options;
extern ArchivePaths archive_paths;
extern bool temp_dir_set;      // "ZULTEMP" is set (possibly empty)
extern std::string temp_dir;   // its value, a plain prefix for work-file names

// Builds the names from the archive word, upper-cased and as typed.
void set_archive_paths(const char* archive_word, const char* typed_word);
