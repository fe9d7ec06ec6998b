// Pattern selection shared by list, extract, print, delete, convert and run: with no
// patterns every entry is selected; otherwise the first pattern (in command-line order) that
// matches marks itself found, and the rest are not tried for that entry. A pattern matches
// as given, or with its last component cut to 8.3 as a short name is: the name a file was
// added under selects its entry.
#pragma once

// There is no cap on the patterns: the command line's words are the program's arguments,
// bounded only by the system's own limit on them.
#include <string>
#include <vector>

struct PatternSet {
  int count = 0;
  char** patterns = nullptr;
  std::vector<std::string> cut;  // each pattern with its last component cut to 8.3
  std::vector<bool> found;       // one a pattern: it selected an entry
};

PatternSet make_pattern_set(int count, char** patterns);
// Upper-cases `name` in place when there are patterns (match_name does).
bool select_entry(PatternSet& set, char* name);
// The note "File not found: %s\n" for each pattern never marked, each a failure of the run;
// `shown` gives the words to print (defaults to the patterns themselves).
void report_not_found(const PatternSet& set, char** shown = nullptr);
