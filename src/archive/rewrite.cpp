#include "archive/rewrite.h"

#include <string>

#include "base/names.h"
#include "host/cleanup.h"
#include "host/files.h"
#include "host/lock.h"
#include "host/names.h"
#include "host/spool.h"
#include "host/stamp.h"

namespace {

std::string last_component(const std::string& path) {
  return split_path(plain_host_path(path)).last;
}

std::string in_directory(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + '/' + name;
}

// Where the archive name leads now. A name that resolves to nothing starts a new archive;
// one that resolves to something zul cannot follow to a file is an archive it cannot read.
RewritePaths find_paths(const ArchivePaths& p) {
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
RewriteStatus lock_paths(Rewrite& rw) {
  RewritePaths& paths = rw.paths;
  bool locked = false;
  bool told = false;  // the user has heard that the rewrite waits
  std::string locked_dir;
  for (;;) {
    paths = find_paths(*rw.names);
    if (paths.unreadable) return RewriteStatus::CANNOT_READ;
    std::string dir = directory_of(paths.target);
    if (locked && dir == locked_dir) return RewriteStatus::OK;
    LockResult got = lock_directory(dir, rw.lock_waiting && !told ? LOCK_PATIENCE_MS : -1);
    if (got == LOCK_BUSY) {
      rw.lock_waiting(dir);
      told = true;
      got = lock_directory(dir);
    }
    switch (got) {
      case LOCKED: break;
      case LOCK_NO_DIRECTORY: return RewriteStatus::CANNOT_CREATE;
      case LOCK_BUSY:  // never: a wait without patience ends only once the lock is had
      case LOCK_UNSUPPORTED: return RewriteStatus::CANNOT_LOCK;
    }
    locked = true;
    locked_dir = dir;
  }
}

}  // namespace

const char* rewrite_new_archive_shown(const Rewrite& r) {
  return r.paths.link ? r.paths.new_archive.c_str() : r.names->new_archive_path.c_str();
}
const char* rewrite_backup_shown(const Rewrite& r) {
  return r.paths.link ? r.paths.backup.c_str() : r.names->backup_path.c_str();
}
const char* rewrite_target(const Rewrite& r) { return r.paths.target.c_str(); }

RewriteStatus open_old_archive(Rewrite& r) {
  if (r.to_standard_output) return RewriteStatus::OK;  // no old archive, no name to guard
  if (const RewriteStatus locked = lock_paths(r); locked != RewriteStatus::OK) return locked;
  const RewritePaths& paths = r.paths;
  // A target named like its own new archive or backup would be removed as a stale file.
  std::string name = last_component(paths.target);
  if (paths.link && (name == last_component(paths.new_archive) || name == last_component(paths.backup)))
    return RewriteStatus::INVALID_NAME;
  r.old_found = paths.exists;
  if (r.old_found && !open_read(r.old.in, paths.target)) return RewriteStatus::CANNOT_READ;
  r.old.in.whole = true;  // an old archive cut while it is read is one that cannot be read
  return RewriteStatus::OK;
}

RewriteStatus create_new_archive(Rewrite& r) {
  if (r.to_standard_output) {
    if (!create_spool(r.writer.out)) return RewriteStatus::CANNOT_CREATE;
    r.new_identity_known = out_identity(r.writer.out, r.new_device, r.new_inode);
    return RewriteStatus::OK;
  }
  // 0600 until install gives it the old archive's mode: a copy of an archive others may not
  // read is never readable by them. A new archive is made like any new file.
  if (!create_new_file(r.writer.out, r.paths.new_archive, r.old_found ? 0600 : 0666,
                       r.new_archive_slot))
    return RewriteStatus::CANNOT_CREATE;
  // It is made durable before it replaces anything; with threads, the write-back is started
  // by one of its own, off the thread that writes the archive.
  start_write_behind(r.writer.out, r.with_threads);
  r.new_identity_known = out_identity(r.writer.out, r.new_device, r.new_inode);
  return RewriteStatus::OK;
}

RewriteStatus copy_entry(InStream& in, ArchiveWriter& w, const EntryHeader& h) {
  write_header(h, w);
  if (w.out.failed) return RewriteStatus::WRITE_FAIL;
  // A header the archive ends inside has fields made up of zeros: copying it would give the
  // new archive an entry the old one never had.
  if (h.cut_short) return RewriteStatus::TRUNCATED;
  int64_t count = body_length(h);
  const int64_t copied = copy_bytes(in, w.out, count);  // in the kernel where it can
  if (w.out.failed) return RewriteStatus::WRITE_FAIL;
  if (copied == count) return RewriteStatus::OK;
  // A body cut short is never completed with made-up bytes: that would turn a damaged
  // archive into a worse one (one flipped size byte could ask for 2 GB).
  return in.error ? RewriteStatus::CANNOT_READ : RewriteStatus::TRUNCATED;
}

RewriteStatus close_new_archive(Rewrite& r) {
  OutStream& out = r.writer.out;
  if (r.to_standard_output) {
    // A stream has no stamp, mode or owner to take.
    const bool sent = send_spool_to_standard_output(out);
    return close_out(out) && sent ? RewriteStatus::OK : RewriteStatus::WRITE_FAIL;
  }
  if (r.old_found) {
    // A read error ends the walk early, as the end of the file would: entries would be lost.
    if (r.old.in.error) return RewriteStatus::CANNOT_READ;
    copy_owner_and_mode(r.old.in, out);
    close_in(r.old.in);
  }
  r.stamp_error = write_file_stamp(out, r.writer.newest_stamp.date, r.writer.newest_stamp.time);
  // The new archive reaches the disk before it replaces the old one.
  if (!sync_out(out) || !close_out(out)) return RewriteStatus::WRITE_FAIL;
  // link_or_rename puts the backup in the place of an old one; a file that only shares
  // the backup's short name is another file and stays.
  if (r.old_found && r.keep_backup && link_or_rename(r.paths.target, r.paths.backup) != 0)
    return RewriteStatus::CANNOT_KEEP_BACKUP;
  return RewriteStatus::OK;
}

RewriteStatus replace_old_archive(Rewrite& r) {
  if (r.to_standard_output) return RewriteStatus::OK;
  // One atomic rename over the old archive: its name always holds the old or the new one.
  if (replace_file(r.paths.new_archive, r.paths.target) != 0) return RewriteStatus::CANNOT_REPLACE;
  finish_tracked(r.new_archive_slot);
  r.new_archive_slot = -1;
  return RewriteStatus::OK;
}

RewriteStatus discard_new_archive(Rewrite& r) {
  if (r.old.in.error) return RewriteStatus::CANNOT_READ;
  close_in(r.old.in);
  close_out(r.writer.out);  // a copy of what is there: a failed write loses nothing
  if (r.new_identity_known)
    delete_same_file(r.paths.new_archive, r.new_device, r.new_inode);
  else
    delete_file(r.paths.new_archive);
  finish_tracked(r.new_archive_slot);
  r.new_archive_slot = -1;
  return RewriteStatus::OK;
}
