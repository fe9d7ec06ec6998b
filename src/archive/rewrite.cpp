#include "archive/rewrite.h"

#include <cstring>
#include <string>

#include "archive/entry_header.h"
#include "driver/fatal.h"
#include "driver/options.h"
#include "host/files.h"
#include "host/stamp.h"
#include "host/names.h"

OutStream archive_out;
bool old_archive_found = false;

namespace {
std::string old_host_path;  // the old archive's host name: the new archive takes it
}

void begin_new_archive() {
  const ArchivePaths& p = archive_paths;
  old_archive_found = open_read(archive_in, p.archive_file);
  if (old_archive_found) {
    resolve_existing(p.archive_file, old_host_path);
  } else {
    say("Creating new archive: %s\n", p.archive_path.c_str());
    old_host_path = p.created_archive_file;
  }
  if (!create_file(archive_out, p.new_archive_file))
    fatal("Cannot create archive copy: %s", p.new_archive_path.c_str());
}

void copy_entry(InStream& in, OutStream& out, int64_t count) {
  count -= copy_bytes(in, out, count);  // in the kernel where it can
  // The copy always has the recorded length: what the old archive lacks is written as 0xFF.
  uint8_t fill[4096];
  std::memset(fill, 0xFF, sizeof fill);
  while (count > 0) {
    size_t take = count < static_cast<int64_t>(sizeof fill) ? static_cast<size_t>(count) : sizeof fill;
    write_block(out, fill, take);
    count -= static_cast<int64_t>(take);
  }
}

void install_new_archive() {
  const ArchivePaths& p = archive_paths;
  if (old_archive_found) close_archive();
  set_file_stamp(archive_out, newest_stamp.date, newest_stamp.time);
  // The new archive reaches the disk before it replaces the old one.
  if (!sync_out(archive_out) || !close_out(archive_out)) fatal("Write fail (disk full?)");
  if (old_archive_found && options.keep_backup) {
    // link_or_rename puts the backup in the place of an old one; a file that only shares
    // the backup's short name is another file and stays.
    if (link_or_rename(old_host_path, p.backup_file) != 0)
      fatal("Cannot rename %s to %s", p.archive_path.c_str(), p.backup_path.c_str());
    say("Keeping backup archive: %s\n", p.backup_path.c_str());
  }
  // One atomic rename over the old archive: its name always holds the old or the new one.
  if (replace_file(p.new_archive_file, old_host_path) != 0)
    fatal("Cannot rename %s to %s", p.new_archive_path.c_str(), p.archive_path.c_str());
}
