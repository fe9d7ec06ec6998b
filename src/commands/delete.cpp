// Delete (D): writes a new archive holding the entries the patterns do not select.
#include "archive/entry_header.h"
#include "archive/rewrite.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/select.h"
#include "run/fatal.h"
#include "base/names.h"

void delete_entries(int count, char** patterns) {
  if (count == 0) fatal("You must tell me which files to delete!");
  PatternSet set = make_pattern_set(count, patterns);
  Rewrite rw;
  begin_rewrite(rw, false);
  copy_rest_and_install(rw, [&](EntryHeader& h) {
    if (!select_entry(set, h.name)) return false;
    in_skip(rw.old.in, body_length(h));
    note("Deleting file: %s\n", printable_name(h.name).c_str());
    rw.changed = true;
    return true;
  });
  report_not_found(set);
}
