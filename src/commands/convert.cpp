// Convert (C): selected entries are unpacked and packed again by the current choice of
// method; the others are copied unchanged. Names and stamps stay.
//
// An entry whose header declares at most AHEAD_FILE_BOUND bytes is unpacked into memory and
// packed from there, at any thread count; a larger one, or one whose output passes what its
// header declares, goes through the work file "$ZULTEMP.CVT" (beside the archive, or under
// ZULTEMP). With more threads than one, workers unpack and pack the selected entries ahead
// of the walk (commands/unpack_ahead.h). The walk takes a worker's result only where it
// equals its own (the state carried between entries allows it, the output stayed within
// what the header declares) and does the entry itself otherwise, so that every write and
// every message is the one-thread program's, in the same order.
//
// Memory: the entries ahead hold at most AHEAD_BYTES (256 MiB): each its record (under
// 600 bytes), its packed bytes until decoded, and twice its declared output (the output, then
// the body packed from it, which is no larger: stored wins every tie). An entry that would
// cost more than CONVERT_ENTRY_BOUND is done by the walk: an entry of 8 MiB in its smallest
// form costs at most 8 MiB + 1 KiB of packed bytes and 16 MiB of output and body, so every
// small entry packed so can go ahead. Beside that, each worker has its Unpacker (about
// 1.5 MiB) and its Packer (the crunched output in memory up to CRUNCH_MEMORY_BOUND, 16 MiB),
// and the walk one output of at most 8 MiB and its body: with 15 threads at most
// 256 + 14 * 17.7 + 16, some 520 MiB.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "archive/rewrite.h"
#include "archive/pack.h"
#include "archive/unpack_alone.h"
#include "commands/pack_ahead.h"
#include "commands/unpack_ahead.h"
#include "commands/unpack_entry.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/read_progress.h"
#include "commands/select.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"
#include "run/progress_out.h"
#include "host/files.h"
#include "host/work_file.h"

namespace {

// The cost of an entry that is still read ahead: see above (16 + 2 * 8 = 32 MiB).
constexpr size_t CONVERT_ENTRY_BOUND = AHEAD_ENTRY_BOUND + 2 * static_cast<size_t>(AHEAD_FILE_BOUND);

// One run of C: the work file's names, the coders, the read-ahead.
struct Conversion {
  std::string work_path;  // as messages show it
  std::string work_file;  // on the host: beside the archive, in the directory as typed
  // The Unpacker reads the old entries (and carries their state in archive order), the
  // Packer writes the new ones.
  std::unique_ptr<Unpacker> unpacker = make_unpacker();
  std::unique_ptr<Packer> packer = make_packer();
  std::vector<uint8_t> output;  // an entry the walk unpacks into memory itself
  UnpackAhead ahead;            // started with more than one thread
  Conversion() { unpacker->threads = options.threads; }
};

void note_converting(const EntryHeader& h) {
  note("Converting file: %-12s   reading, ", printable_name(h.name).c_str());
}

// The old entry `h`, whose body begins at `body_pos`, goes into the new archive as it was.
void keep_old_entry(Rewrite& rw, int64_t body_pos, const EntryHeader& h) {
  record_failure();
  in_seek(rw.old.in, body_pos);
  copy_old_entry(rw, h);
}

// Repacking what came out of a damaged entry would hide the damage behind a matching
// checksum and lose the old bytes: the entry is kept as it was, for the test command to see.
void leave_unchanged(Rewrite& rw, int64_t body_pos, const EntryHeader& h) {
  note("left unchanged.\n");
  keep_old_entry(rw, body_pos, h);
}

void end_packing(PackStatus status, Rewrite& rw, int64_t body_pos, const EntryHeader& original) {
  end_if_write_failed();
  switch (status) {
    case PackStatus::PACKED: rw.changed = true; break;
    case PackStatus::WRITE_FAIL: fatal("Write fail (disk full?)");
    // The input cannot change under the packer (zul's own memory, or its locked work file);
    // should it all the same, the old entry stays.
    case PackStatus::LEFT_OUT:
    case PackStatus::READ_FAIL:
    case PackStatus::TOO_LARGE: keep_old_entry(rw, body_pos, original); break;
    // The work file read back other bytes than the entry gave: the old entry stays.
    case PackStatus::WORK_FILE_CHANGED:
      warning("Temporary file changed while packing: %s\n", printable_name(original.name).c_str());
      keep_old_entry(rw, body_pos, original);
      break;
  }
}

// A large entry, or one whose output passed what its header declares, through the work file.
// `noted`: the entry's note is out already.
void convert_through_work_file(Conversion& c, Rewrite& rw, const PackSettings& settings,
                               EntryHeader& h, bool noted) {
  WorkFile w;
  if (!create_work_file(w, c.work_file, WorkNameBusy::USE_PRIVATE_NAME))
    fatal("Unable to create temporary file %s", c.work_path.c_str());
  OutStream& work = w.out;
  if (!noted) note_converting(h);
  const int64_t body_pos = in_tell(rw.old.in);
  const EntryHeader original = h;
  ReadProgress reading;  // after "reading, "
  watch_reading(reading, rw.old.in, body_length(h), progress_on_note_line());
  const UnpackStatus status = unpack_taken_body(c.ahead, *c.unpacker, rw.old, &work, h);
  end_watching(reading);
  if (report_unpack(status, &work, h) != 0) {
    leave_unchanged(rw, body_pos, h);
  } else {
    InStream input;
    if (!reopen_for_reading(input, work)) fatal("Write fail (disk full?)");
    PackSettings large = settings;  // its pieces on the read-ahead's workers, when it runs
    large.workers = ahead_workers(c.ahead);
    // What is read back must be what the entry unpacked to, checked as it was written.
    large.expect_input = true;
    large.expected_crc = h.crc;
    large.expected_length = static_cast<int32_t>(out_tell(work));
    end_packing(pack_entry(*c.packer, input, rw.writer, h, large), rw, body_pos, original);
    close_in(input);
  }
  if (remove_work_file(w) != 0) warning("Cannot unsave %s\n", c.work_path.c_str());
}

void convert_entry(Conversion& c, Rewrite& rw, const PackSettings& settings, EntryHeader& h) {
  Unpacker& u = *c.unpacker;
  const int64_t body_pos = in_tell(rw.old.in);
  UnpackStatus status = UnpackStatus::OK;
  AheadFile* packed = nullptr;  // the entry packed again, by a worker or below
  const bool ahead = take_repacked(c.ahead, u, rw.old, h, status, packed);
  if (!ahead && h.unpacked_size > AHEAD_FILE_BOUND)
    return convert_through_work_file(c, rw, settings, h, false);
  note_converting(h);
  AheadFile here;
  if (!ahead) {
    CarriedState before;
    save_carried(u, before);
    const size_t limit = static_cast<size_t>(std::max<int32_t>(h.unpacked_size, 0));
    c.output.clear();
    c.output.reserve(limit);
    OutStream out;
    open_memory_out(out, c.output, limit);
    status = unpack_taken_body(c.ahead, u, rw.old, &out, h);
    if (!close_out(out)) {
      // More output than the header declares: unpacked again from the start, into the work
      // file, under the state the entry began with.
      restore_carried(u, before);
      in_seek(rw.old.in, body_pos);
      return convert_through_work_file(c, rw, settings, h, true);
    }
    if (status == UnpackStatus::OK) {
      open_memory_in(here.file, c.output.data(), c.output.size());
      pack_in_memory(*c.packer, settings, here);
      close_in(here.file);
      packed = &here;
    }
  }
  if (report_unpack(status, nullptr, h) != 0) return leave_unchanged(rw, body_pos, h);
  // A sound entry a worker unpacked within its declared size was packed by it as well.
  const EntryHeader original = h;
  end_packing(write_entry_ahead(*packed, rw, h), rw, body_pos, original);
}

}  // namespace

void convert_entries(int count, char** patterns) {
  Conversion c;
  c.work_path = options.temp_dir_set ? options.temp_dir + "$ZULTEMP.CVT"
                                     : merge_name("$ZULTEMP.CVT", options.paths.archive_path);
  c.work_file = options.temp_dir_set ? c.work_path
                                     : merge_name("$ZULTEMP.CVT", options.paths.archive_file);
  // An archive standing under the work file's name would be emptied by a large entry.
  if (same_file(c.work_file, options.paths.archive_file))
    fatal("Unable to create temporary file %s", c.work_path.c_str());
  Rewrite rw;
  begin_rewrite(rw, false);
  const PackSettings settings = pack_settings(rw);
  PatternSet set = make_pattern_set(count, patterns);
  if (options.threads > 1 && rw.old_found) {
    AheadSettings s = ahead_of_selected(set, options.threads);
    s.repack = true;
    s.pack = settings;
    s.flight_bound = static_cast<size_t>(AHEAD_BYTES);
    s.entry_bound = CONVERT_ENTRY_BOUND;
    start_unpack_ahead(c.ahead, rw.old, s);
  }
  // The workers stop before the archives they were told of (settings) are closed: an entry
  // the walk passed by may still be packed by one.
  copy_rest_and_install(
      rw,
      [&](EntryHeader& h) {
        if (!select_entry(set, h.name)) return false;
        convert_entry(c, rw, settings, h);
        end_ahead_entry(c.ahead, rw.old);
        return true;
      },
      [&] { stop_unpack_ahead(c.ahead); });
  report_not_found(set);
}
