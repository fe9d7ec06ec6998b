// Convert (C): selected entries are unpacked into a work file and packed again by the
// current choice of method; the others are copied unchanged. Names and stamps stay.
#include <memory>
#include <string>

#include "archive/entry_header.h"
#include "archive/rewrite.h"
#include "archive/pack.h"
#include "archive/unpack.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/select.h"
#include "base/fatal.h"
#include "base/names.h"
#include "base/options.h"
#include "host/files.h"
#include "host/work_file.h"

namespace {

std::string convert_work_path;  // as messages show it
std::string convert_work_file;  // on the host: beside the archive, in the directory as typed

void copy_unchanged(const EntryHeader& h) {
  copy_old_entry(h);
}

// One run's coders: the Unpacker reads the old entries, the Packer writes the new ones.
struct Converter {
  std::unique_ptr<Unpacker> unpacker{new Unpacker};
  std::unique_ptr<Packer> packer = std::make_unique<Packer>();
};

void convert_entry(Converter& c, EntryHeader& h) {
  WorkFile w;
  if (!create_work_file(w, convert_work_file, WorkNameBusy::USE_PRIVATE_NAME))
    fatal("Unable to create temporary file %s", convert_work_path.c_str());
  OutStream& work = w.out;
  note("Converting file: %-12s   reading, ", printable_name(h.name).c_str());
  const int64_t body_pos = in_tell(archive_in);
  const EntryHeader original = h;
  if (unpack_entry(*c.unpacker, archive_in, &work, h) != 0) {
    // Repacking what came out would hide the damage behind a matching checksum and lose the
    // old bytes: the entry is kept as it was, for the test command to see.
    note("left unchanged.\n");
    record_failure();
    in_seek(archive_in, body_pos);
    copy_unchanged(h);
  } else {
    InStream input;
    if (!reopen_for_reading(input, work)) fatal("Write fail (disk full?)");
    // The work file is zul's own and locked, so it cannot change while it is packed; should
    // it all the same, the old entry stays.
    if (!pack_entry(*c.packer, input, h)) {
      record_failure();
      in_seek(archive_in, body_pos);
      copy_unchanged(original);
    }
    close_in(input);
  }
  if (remove_work_file(w) != 0) warning("Cannot unsave %s\n", convert_work_path.c_str());
}

}  // namespace

void convert_entries(int count, char** patterns) {
  convert_work_path = temp_dir_set ? temp_dir + "$ZULTEMP.CVT"
                                   : merge_name("$ZULTEMP.CVT", archive_paths.archive_path);
  convert_work_file = temp_dir_set ? convert_work_path
                                   : merge_name("$ZULTEMP.CVT", archive_paths.archive_file);
  // An archive standing under the work file's name would be emptied by the first entry.
  if (same_file(convert_work_file, archive_paths.archive_file))
    fatal("Unable to create temporary file %s", convert_work_path.c_str());
  begin_rewrite();
  PatternSet set = make_pattern_set(count, patterns);
  Converter coders;
  copy_rest_and_install([&](EntryHeader& h) {
    if (!select_entry(set, h.name)) return false;
    convert_entry(coders, h);
    return true;
  });
  report_not_found(set);
}
