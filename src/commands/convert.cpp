// Convert (C): selected entries are unpacked into a work file and packed again by the
// current choice of method; the others are copied unchanged. Names and stamps stay.
#include <memory>
#include <string>

#include "archive/entry_header.h"
#include "archive/rewrite.h"
#include "archive/pack.h"
#include "commands/unpack_entry.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/select.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"
#include "host/files.h"
#include "host/work_file.h"

namespace {

std::string convert_work_path;  // as messages show it
std::string convert_work_file;  // on the host: beside the archive, in the directory as typed

// One run's coders: the Unpacker reads the old entries, the Packer writes the new ones.
struct Converter {
  std::unique_ptr<Unpacker> unpacker{new Unpacker};
  std::unique_ptr<Packer> packer = std::make_unique<Packer>();
  Converter() { unpacker->threads = options.threads; }
};

void convert_entry(Converter& c, Rewrite& rw, const PackSettings& settings, EntryHeader& h) {
  InStream& old_in = rw.old.in;
  WorkFile w;
  if (!create_work_file(w, convert_work_file, WorkNameBusy::USE_PRIVATE_NAME))
    fatal("Unable to create temporary file %s", convert_work_path.c_str());
  OutStream& work = w.out;
  note("Converting file: %-12s   reading, ", printable_name(h.name).c_str());
  const int64_t body_pos = in_tell(old_in);
  const EntryHeader original = h;
  if (unpack_entry(*c.unpacker, old_in, &work, h) != 0) {
    // Repacking what came out would hide the damage behind a matching checksum and lose the
    // old bytes: the entry is kept as it was, for the test command to see.
    note("left unchanged.\n");
    record_failure();
    in_seek(old_in, body_pos);
    copy_old_entry(rw, h);
  } else {
    InStream input;
    if (!reopen_for_reading(input, work)) fatal("Write fail (disk full?)");
    // The work file is zul's own and locked, so it cannot change while it is packed; should
    // it all the same, the old entry stays.
    switch (pack_entry(*c.packer, input, rw.writer, h, settings)) {
      case PackStatus::PACKED: break;
      case PackStatus::WRITE_FAIL: fatal("Write fail (disk full?)");
      case PackStatus::LEFT_OUT:
        record_failure();
        in_seek(old_in, body_pos);
        copy_old_entry(rw, original);
        break;
    }
    close_in(input);
  }
  if (remove_work_file(w) != 0) warning("Cannot unsave %s\n", convert_work_path.c_str());
}

}  // namespace

void convert_entries(int count, char** patterns) {
  convert_work_path = options.temp_dir_set ? options.temp_dir + "$ZULTEMP.CVT"
                                   : merge_name("$ZULTEMP.CVT", options.paths.archive_path);
  convert_work_file = options.temp_dir_set ? convert_work_path
                                   : merge_name("$ZULTEMP.CVT", options.paths.archive_file);
  // An archive standing under the work file's name would be emptied by the first entry.
  if (same_file(convert_work_file, options.paths.archive_file))
    fatal("Unable to create temporary file %s", convert_work_path.c_str());
  Rewrite rw;
  begin_rewrite(rw);
  const PackSettings settings = pack_settings(rw);
  PatternSet set = make_pattern_set(count, patterns);
  Converter coders;
  copy_rest_and_install(rw, [&](EntryHeader& h) {
    if (!select_entry(set, h.name)) return false;
    convert_entry(coders, rw, settings, h);
    return true;
  });
  report_not_found(set);
}
