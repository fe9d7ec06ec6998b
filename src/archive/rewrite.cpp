#include "archive/rewrite.h"

#include <string>

#include "base/fatal.h"
#include "base/names.h"
#include "base/options.h"
#include "host/cleanup.h"
#include "host/files.h"
#include "host/lock.h"
#include "host/names.h"
#include "host/stamp.h"

ArchiveWriter archive_writer;
bool old_archive_found = false;

namespace {

// The files of this rewrite as host paths, all in one directory: the file the new archive
// replaces (a link's target) or the name a new archive takes, the new archive, the backup.
struct RewritePaths {
  std::string target;
  std::string new_archive;
  std::string backup;
  bool exists = false;  // target names a file
  bool link = false;    // reached through a symbolic link
  bool unreadable = false;  // names something that cannot be followed to a file
};
RewritePaths paths;
int new_archive_slot = -1;  // the new archive in the registry of unfinished files

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string last_component(const std::string& path) {
  std::string plain = plain_host_path(path);
  size_t slash = plain.rfind('/');
  return slash == std::string::npos ? plain : plain.substr(slash + 1);
}

std::string in_directory(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + '/' + name;
}

// Where the archive name leads now. A name that resolves to nothing starts a new archive;
// one that resolves to something zul cannot follow to a file is an archive it cannot read.
RewritePaths find_paths() {
  const ArchivePaths& p = archive_paths;
  RewritePaths r;
  std::string host;
  r.exists = resolve_existing(p.archive_file, host);
  if (!r.exists) {
    r.target = resolve_for_create(p.created_archive_file);
  } else if (!follow_links(host, r.target, r.link)) {
    r.unreadable = true;
    return r;
  }
  std::string dir = directory_of(r.target);
  if (r.link) {
    // Beside the target, under the target's own names: a rewrite through the link and one
    // by the target's name make the same files.
    std::string base = last_component(r.target);
    upper_case(base);
    r.new_archive = in_directory(dir, merge_name(".$$$", base));
    r.backup = in_directory(dir, merge_name(".BAK", base));
  } else {
    r.new_archive = in_directory(dir, last_component(p.new_archive_file));
    r.backup = p.backup_file;
  }
  return r;
}

// Locks the directory the name leads to, then looks again under the lock: another rewrite
// may have created or replaced the archive meanwhile, or the name may now lead elsewhere.
RewriteStatus lock_paths() {
  bool locked = false;
  std::string locked_dir;
  for (;;) {
    paths = find_paths();
    if (paths.unreadable) return RewriteStatus::CANNOT_READ;
    std::string dir = directory_of(paths.target);
    if (locked && dir == locked_dir) return RewriteStatus::OK;
    switch (lock_directory(dir)) {
      case LOCKED: break;
      case LOCK_NO_DIRECTORY: return RewriteStatus::CANNOT_CREATE;
      case LOCK_UNSUPPORTED: return RewriteStatus::CANNOT_LOCK;
    }
    locked = true;
    locked_dir = dir;
  }
}

}  // namespace

const char* rewrite_new_archive_shown() {
  return paths.link ? paths.new_archive.c_str() : archive_paths.new_archive_path.c_str();
}
const char* rewrite_backup_shown() {
  return paths.link ? paths.backup.c_str() : archive_paths.backup_path.c_str();
}
const char* rewrite_target() { return paths.target.c_str(); }

RewriteStatus begin_new_archive() {
  const ArchivePaths& p = archive_paths;
  if (const RewriteStatus locked = lock_paths(); locked != RewriteStatus::OK) return locked;
  // A target named like its own new archive or backup would be removed as a stale file.
  std::string name = last_component(paths.target);
  if (paths.link && (name == last_component(paths.new_archive) || name == last_component(paths.backup)))
    return RewriteStatus::INVALID_NAME;
  old_archive_found = paths.exists;
  if (old_archive_found) {
    if (!open_read(archive_in, paths.target)) return RewriteStatus::CANNOT_READ;
  } else {
    say("Creating new archive: %s\n", p.archive_path.c_str());
  }
  // 0600 until install gives it the old archive's mode: a copy of an archive others may not
  // read is never readable by them. A new archive is made like any new file.
  if (!create_new_file(archive_writer.out, paths.new_archive, old_archive_found ? 0600 : 0666,
                       new_archive_slot))
    return RewriteStatus::CANNOT_CREATE;
  return RewriteStatus::OK;
}

RewriteStatus copy_entry(InStream& in, ArchiveWriter& w, const EntryHeader& h) {
  write_header(h, w);
  // A header the archive ends inside has fields made up of zeros: copying it would give the
  // new archive an entry the old one never had.
  if (h.cut_short) return RewriteStatus::TRUNCATED;
  int64_t count = body_length(h);
  if (copy_bytes(in, w.out, count) == count) return RewriteStatus::OK;  // in the kernel where it can
  // A body cut short is never completed with made-up bytes: that would turn a damaged
  // archive into a worse one (one flipped size byte could ask for 2 GB).
  return in.error ? RewriteStatus::CANNOT_READ : RewriteStatus::TRUNCATED;
}

RewriteStatus install_new_archive() {
  OutStream& archive_out = archive_writer.out;
  if (old_archive_found) {
    // A read error ends the walk early, as the end of the file would: entries would be lost.
    if (archive_in.error) return RewriteStatus::CANNOT_READ;
    copy_owner_and_mode(archive_in, archive_out);
    close_archive();
  }
  set_file_stamp(archive_out, archive_writer.newest_stamp.date, archive_writer.newest_stamp.time);
  // The new archive reaches the disk before it replaces the old one.
  if (!sync_out(archive_out) || !close_out(archive_out)) return RewriteStatus::WRITE_FAIL;
  if (old_archive_found && options.keep_backup) {
    // link_or_rename puts the backup in the place of an old one; a file that only shares
    // the backup's short name is another file and stays.
    if (link_or_rename(paths.target, paths.backup) != 0) return RewriteStatus::CANNOT_KEEP_BACKUP;
    say("Keeping backup archive: %s\n", rewrite_backup_shown());
  }
  // One atomic rename over the old archive: its name always holds the old or the new one.
  if (replace_file(paths.new_archive, paths.target) != 0) return RewriteStatus::CANNOT_REPLACE;
  finish_tracked(new_archive_slot);
  new_archive_slot = -1;
  return RewriteStatus::OK;
}
