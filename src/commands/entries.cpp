#include "commands/entries.h"

#include "commands/pack_ahead.h"
#include "commands/read_progress.h"
#include "run/fatal.h"
#include "base/names.h"
#include "host/names.h"
#include "run/options.h"
#include "run/progress_out.h"

namespace {

// The fatal end of a failed rewrite step; `h` is the entry being copied, if any.
[[noreturn]] void end_rewrite(const Rewrite& rw, RewriteStatus status, const EntryHeader* h) {
  const char* archive = options.paths.archive_path.c_str();
  switch (status) {
    case RewriteStatus::OK:  // not a failure, never passed here
    case RewriteStatus::CANNOT_READ: fatal("Cannot read archive: %s", archive);
    case RewriteStatus::CANNOT_LOCK: fatal("Cannot lock archive: %s", archive);
    case RewriteStatus::CANNOT_CREATE:
      fatal("Cannot create archive copy: %s", rewrite_new_archive_shown(rw));
    case RewriteStatus::INVALID_NAME: fatal("Invalid archive name: %s", rewrite_target(rw));
    case RewriteStatus::TRUNCATED:
      fatal("Archive truncated in file %s", h ? printable_name(h->name).c_str() : "");
    case RewriteStatus::WRITE_FAIL: fatal("Write fail (disk full?)");
    case RewriteStatus::CANNOT_KEEP_BACKUP:
      fatal("Cannot rename %s to %s", archive, rewrite_backup_shown(rw));
    case RewriteStatus::CANNOT_REPLACE:
      fatal("Cannot rename %s to %s", rewrite_new_archive_shown(rw), archive);
  }
  fatal("Cannot read archive: %s", archive);
}

void check(const Rewrite& rw, RewriteStatus s, const EntryHeader* h = nullptr) {
  if (s != RewriteStatus::OK) end_rewrite(rw, s, h);
}

void print_note(NoteKind kind, const char* text) {
  switch (kind) {
    case NoteKind::NOTE: note("%s", text); break;
    case NoteKind::WARNING: warning("%s", text); break;
    case NoteKind::BODY: break;
  }
}

void print_pack_note(void*, NoteKind kind, const char* text) { print_note(kind, text); }

// What came of a new entry, as the commands report it; true when it went in.
bool new_entry_went_in(PackStatus status, const char* shown) {
  end_if_write_failed();  // the new archive, or the crunch work file
  switch (status) {
    case PackStatus::PACKED: return true;
    case PackStatus::WRITE_FAIL: fatal("Write fail (disk full?)");
    case PackStatus::LEFT_OUT:
      // Its entry would not match its own checksum.
      warning("File changed while being read: %s\n", shown);
      break;
    case PackStatus::READ_FAIL: warning("Cannot read file: %s\n", shown); break;
    case PackStatus::TOO_LARGE: warning("File too large: %s\n", shown); break;
    case PackStatus::WORK_FILE_CHANGED:
      // Its body came back from the work file other than it went in.
      warning("Temporary file changed while packing: %s\n", shown);
      break;
  }
  record_failure();
  return false;
}

// Another rewrite (or anyone who can read the directory) holds its lock: the wait may be
// long, and the user learns why nothing happens. Always said, on the error stream, like the
// fatal messages, so that it neither mixes with a listing on standard output nor is silenced.
void say_waiting_for_lock(const std::string& directory) {
  report_error("Waiting for the lock on %s\n", directory.empty() ? "." : directory.c_str());
}

}  // namespace

void begin_rewrite(Rewrite& rw, bool may_create) {
  rw.names = &options.paths;
  rw.keep_backup = options.keep_backup;
  rw.with_threads = options.threads > 1;
  rw.lock_waiting = say_waiting_for_lock;
  rw.to_standard_output = options.archive_to_stdout;
  const RewriteStatus opened = open_old_archive(rw);
  // Looked at under the lock, so that a rewrite that waited reads what the one before it
  // left. Without an archive (or the directory it would be in) there is nothing to act on.
  if (!may_create && (opened == RewriteStatus::CANNOT_CREATE ||
                      (opened == RewriteStatus::OK && !rw.old_found)))
    fatal("Cannot read archive: %s", options.paths.archive_path.c_str());
  check(rw, opened);
  if (!rw.old_found) say("Creating new archive: %s\n", options.paths.archive_path.c_str());
  check(rw, create_new_archive(rw));
}

void copy_old_entry(Rewrite& rw, const EntryHeader& h) {
  // Copied between the notes, whose lines have ended: a long copy shows below them.
  ReadProgress copying;
  watch_reading(copying, rw.old.in, body_length(h), progress_on_own_line());
  const RewriteStatus copied = copy_entry(rw.old.in, rw.writer, h);
  end_watching(copying);
  check(rw, copied, &h);
  end_if_write_failed();  // the header, or the body of an entry before it
}

void install_rewrite(Rewrite& rw) {
  // A rewrite that changed nothing leaves the archive file as it was: same inode, same
  // stamp, no backup of itself.
  if (rw.old_found && !rw.changed) {
    check(rw, discard_new_archive(rw));
    return end_if_write_failed();  // the copy's last bytes, as it was closed
  }
  const RewriteStatus closed = close_new_archive(rw);
  if (rw.stamp_error != 0) say_set_stamp_failed(rw.stamp_error);
  check(rw, closed);
  if (rw.old_found && rw.keep_backup) say("Keeping backup archive: %s\n", rewrite_backup_shown(rw));
  check(rw, replace_old_archive(rw));
}

void open_archive(ArchiveReader& r) {
  if (!open_read(r.in, options.paths.archive_file)) end_unreadable();
  r.in.whole = true;  // an archive cut while it is read is one that cannot be read
}

void end_unreadable() { fatal("Cannot read archive: %s", options.paths.archive_path.c_str()); }

namespace {

// What a header read came to, as the user sees it: `skipped` is -1 when nothing was passed
// over, `name` the entry's name (for a newer method).
bool entry_found(HeaderStatus status, int64_t skipped, const char* name) {
  const char* archive = options.paths.archive_path.c_str();
  // The first warning comes before a search that finds no marker at all, as the second
  // comes after one that did.
  if (status == HeaderStatus::NOT_ARCHIVE || skipped >= 0)
    warning("An entry in %s has a bad header.", archive);
  if (skipped >= 0) {
    warning("  %d bytes skipped.\n", static_cast<int>(skipped));
    record_failure();  // damage shows in the exit code, also when W hides it
  }
  switch (status) {
    case HeaderStatus::ENTRY: return true;
    case HeaderStatus::END: break;
    case HeaderStatus::NOT_ARCHIVE: fatal("%s is not an archive", archive);
    case HeaderStatus::BAD_HEADER: fatal("Invalid header in archive %s", archive);
    case HeaderStatus::READ_FAILED: end_unreadable();
    case HeaderStatus::NEWER_METHOD:
      say("I don't know how to handle file %s in archive %s\n", printable_name(name).c_str(),
          archive);
      say("I think you need a newer version of ZUL.\n");
      end_program(EXIT_USAGE);
  }
  return false;
}

HeaderStatus header_status(zul::Status s) {
  switch (s) {
    case zul::Status::ok: return HeaderStatus::ENTRY;
    case zul::Status::not_archive: return HeaderStatus::NOT_ARCHIVE;
    case zul::Status::bad_header: return HeaderStatus::BAD_HEADER;
    case zul::Status::newer_method: return HeaderStatus::NEWER_METHOD;
    case zul::Status::read_failed: return HeaderStatus::READ_FAILED;
    default: return HeaderStatus::END;
  }
}

}  // namespace

bool next_entry(ArchiveReader& r, EntryHeader& h) {
  end_if_write_failed();  // what the last entry wrote
  int64_t skipped = -1;
  const HeaderStatus status = read_header(r, h, skipped);
  return entry_found(status, skipped, h.name);
}

void open_archive(zul::Reader& r) {
  std::string host_path;
  if (!resolve_existing(options.paths.archive_file, host_path) ||
      zul::open_reader(r, host_path, zul::OPEN_RECOVER) != zul::Status::ok)
    fatal("Cannot read archive: %s", options.paths.archive_path.c_str());
}

bool walk_entry(zul::Reader& r, zul::Entry& e) {
  const zul::Status s = zul::next_entry(r, e);
  return entry_found(header_status(s), e.skipped > 0 ? e.skipped : -1, e.name.c_str());
}

void copy_rest_and_install(Rewrite& rw, const std::function<bool(EntryHeader&)>& handle,
                           const std::function<void()>& at_end) {
  EntryHeader h;
  while (next_entry(rw.old, h))
    if (!handle || !handle(h)) copy_old_entry(rw, h);
  if (at_end) at_end();
  h.method = METHOD_END;
  write_header(h, rw.writer);
  install_rewrite(rw);
}

PackSettings pack_settings(const Rewrite& rw) { return pack_settings(&rw.old.in, &rw.writer.out); }

PackSettings pack_settings(const InStream* old_archive, const OutStream* new_archive) {
  PackSettings s;
  s.analyse = !options.store_only && !options.totals_only;
  s.show_progress = progress_on_note_line();
  // Beside the archive, in the directory as typed; messages show the upper-cased name.
  if (options.temp_dir_set) {
    s.work_file = s.work_shown = options.temp_dir + "$ZULTEMP.CRN";
  } else {
    s.work_file = merge_name("$ZULTEMP.CRN", options.paths.archive_file);
    s.work_shown = merge_name("$ZULTEMP.CRN", options.paths.archive_path);
  }
  s.old_archive = old_archive;
  s.new_archive = new_archive;
  s.notes.emit = print_pack_note;
  s.threads = options.threads;  // a large file packed on the main thread
  return s;
}

bool pack_new_entry(Packer& packer, InStream& input, Rewrite& rw, EntryHeader& h,
                    const PackSettings& settings, const char* shown, FileFacts* read) {
  PackResult r;
  const PackStatus status = pack_entry(packer, input, rw.writer, h, settings, nullptr, &r);
  if (read) *read = r.facts;
  return new_entry_went_in(status, shown);
}

bool write_new_entry_ahead(AheadFile& f, Rewrite& rw, EntryHeader& h, const char* shown) {
  return new_entry_went_in(write_packed_ahead(f, rw.writer, h, print_note), shown);
}

PackStatus write_entry_ahead(AheadFile& f, Rewrite& rw, EntryHeader& h) {
  return write_packed_ahead(f, rw.writer, h, print_note);
}
