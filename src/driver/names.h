// Name routines shared by every command: splitting and merging old-style file names, upper
// case, and the wildcard comparison that selects entries.
#pragma once

#include <string>

struct NameParts {
  std::string drive;      // letter and colon, or empty
  std::string directory;  // up to and including the last separator; components cut to 8
  std::string base;       // up to the first dot after the directory; first 8 characters
  std::string extension;  // that dot and what follows; first 4 characters
};

constexpr size_t NAME_DIRECTORY_MAX = 62;

NameParts split_name(const std::string& name);
// Each piece of `name` that is not empty, else the piece of `default_name`.
std::string merge_name(const std::string& name, const std::string& default_name);
// Letters a to z become A to Z in place; every other byte stays.
char* upper_case(char* text);
void upper_case(std::string& text);
// The wildcard comparison of stored names; upper-cases both texts in place.
bool match_name(char* name, char* pattern);
