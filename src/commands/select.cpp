/*
 * Matches entry names against the command's patterns and marks those that hit, so the rest can be
 * reported afterwards.
 */
#include "commands/select.h"

#include "run/fatal.h"
#include "base/names.h"

PatternSet make_pattern_set(int count, char** patterns) {
  PatternSet set;
  set.count = count;
  // Only the pointer is kept, so the caller's words must outlive the set.
  set.patterns = patterns;
  set.cut.resize(static_cast<size_t>(count));
  set.found.assign(static_cast<size_t>(count), false);
  for (int i = 0; i < set.count; ++i) {
    set.cut[i] = short_form(patterns[i]);
    upper_case(set.cut[i]);
  }
  return set;
}

bool select_entry(PatternSet& set, char* name) {
  if (set.count == 0) return true;
  for (int i = 0; i < set.count; ++i)
    if (match_name(name, set.patterns[i]) || match_name(name, set.cut[i].data())) {
      // With *.C before A.*, A.C marks only *.C; A.* is reported unless another entry reaches it.
      set.found[i] = true;
      return true;
    }
  return false;
}

void report_not_found(const PatternSet& set, char** shown) {
  char** words = shown ? shown : set.patterns;
  for (int i = 0; i < set.count; ++i)
    if (!set.found[i]) {
      note("File not found: %s\n", words[i]);
      record_failure();  // also when N hides the report
    }
}
