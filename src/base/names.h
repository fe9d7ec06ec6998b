// Name routines shared by every command: splitting and merging old-style file names, the
// wildcard comparison that selects entries, and the printable form of a name. (Upper case is
// host/ascii.h's, included here for the commands that use both.)
#pragma once

#include <string>

#include "host/ascii.h"  // upper_case

struct NameParts {
  std::string drive;      // letter and colon, or empty
  std::string directory;  // up to and including the last separator; never cut
  std::string base;       // up to the first dot after the directory; first 8 characters
  std::string extension;  // that dot and what follows; first 4 characters
};

NameParts split_name(const std::string& name);
// Each piece of `name` that is not empty, else the piece of `default_name`.
std::string merge_name(const std::string& name, const std::string& default_name);
// The name with its last component cut to 8.3 the way a short name is (base up to the first
// dot 8, extension 4); drive and directory stay.
std::string short_form(const std::string& name);
// The order of entries in an archive: stored names compared byte by byte as signed 8-bit
// values, the NUL taking part (so "A" sorts before "A.C", and a byte of 0x80 or more before
// every letter). Negative, 0 or positive like strcmp.
int compare_names(const char* a, const char* b);
// The wildcard comparison of stored names; upper-cases both texts in place.
bool match_name(char* name, char* pattern);
// The name as messages show it: each control byte (0x01 to 0x1F, 0x7F, and 0x80 to 0x9F)
// becomes "?", so that a name read from an archive cannot drive the terminal.
std::string printable_name(const char* name);
// A name extraction may create in the current directory: not empty, ".", "..", and free of
// '/', '\', ':' (a directory or drive) and of control bytes (0x01 to 0x1F, 0x7F), which no
// listing or terminal shows as they are. Entries of other names are not extracted, and
// libzul gives none.
bool safe_entry_name(const char* name);
