#include "commands/entries.h"

#include "archive/rewrite.h"
#include "base/fatal.h"
#include "base/names.h"
#include "base/options.h"

namespace {

// The fatal end of a failed rewrite step; `h` is the entry being copied, if any.
[[noreturn]] void end_rewrite(RewriteStatus status, const EntryHeader* h) {
  const char* archive = archive_paths.archive_path.c_str();
  switch (status) {
    case RewriteStatus::OK:  // not a failure, never passed here
    case RewriteStatus::CANNOT_READ: fatal("Cannot read archive: %s", archive);
    case RewriteStatus::CANNOT_LOCK: fatal("Cannot lock archive: %s", archive);
    case RewriteStatus::CANNOT_CREATE:
      fatal("Cannot create archive copy: %s", rewrite_new_archive_shown());
    case RewriteStatus::INVALID_NAME: fatal("Invalid archive name: %s", rewrite_target());
    case RewriteStatus::TRUNCATED:
      fatal("Archive truncated in file %s", h ? printable_name(h->name).c_str() : "");
    case RewriteStatus::WRITE_FAIL: fatal("Write fail (disk full?)");
    case RewriteStatus::CANNOT_KEEP_BACKUP:
      fatal("Cannot rename %s to %s", archive, rewrite_backup_shown());
    case RewriteStatus::CANNOT_REPLACE:
      fatal("Cannot rename %s to %s", rewrite_new_archive_shown(), archive);
  }
  fatal("Cannot read archive: %s", archive);
}

}  // namespace

void begin_rewrite() {
  if (const RewriteStatus s = begin_new_archive(); s != RewriteStatus::OK) end_rewrite(s, nullptr);
}

void copy_old_entry(const EntryHeader& h) {
  if (const RewriteStatus s = copy_entry(archive_in, archive_writer, h); s != RewriteStatus::OK)
    end_rewrite(s, &h);
}

void install_rewrite() {
  if (const RewriteStatus s = install_new_archive(); s != RewriteStatus::OK) end_rewrite(s, nullptr);
}

void open_archive() {
  if (!open_read(archive_in, archive_paths.archive_file))
    fatal("Cannot read archive: %s", archive_paths.archive_path.c_str());
}

bool next_entry(EntryHeader& h) {
  const char* archive = archive_paths.archive_path.c_str();
  int64_t skipped = -1;
  const HeaderStatus status = read_header(&archive_in, h, skipped);
  // The first warning comes before a search that finds no marker at all, as the second
  // comes after one that did.
  if (status == HeaderStatus::NOT_ARCHIVE || skipped >= 0)
    warning("An entry in %s has a bad header.", archive);
  if (skipped >= 0) warning("  %d bytes skipped.\n", static_cast<int>(skipped));
  switch (status) {
    case HeaderStatus::ENTRY: return true;
    case HeaderStatus::END: break;
    case HeaderStatus::NOT_ARCHIVE: fatal("%s is not an archive", archive);
    case HeaderStatus::BAD_HEADER: fatal("Invalid header in archive %s", archive);
    case HeaderStatus::NEWER_METHOD:
      say("I don't know how to handle file %s in archive %s\n", printable_name(h.name).c_str(),
          archive);
      say("I think you need a newer version of ZUL.\n");
      end_program(EXIT_USAGE);
  }
  return false;
}

void copy_rest_and_install(const std::function<bool(EntryHeader&)>& handle) {
  EntryHeader h;
  while (next_entry(h))
    if (!handle || !handle(h)) copy_old_entry(h);
  h.method = METHOD_END;
  write_header(h, archive_writer);
  install_rewrite();
}
