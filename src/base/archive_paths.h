// The names of the archive a command works on, and of the files a rewrite makes beside it.
#pragma once

#include <string>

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

// Builds the names from the archive word, upper-cased and as typed.
void set_archive_paths(ArchivePaths& p, const char* archive_word, const char* typed_word);
