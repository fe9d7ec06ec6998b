// libzul's writing side: a new archive written entry by entry into a new file beside its
// path (host/stream.h's replacement), each entry packed by pack_entry as `zul a` packs it
// (or stored, as `zul s`) or copied packed from a reader, then the end marker, the newest
// entry's stamp and one rename over the path.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "archive/entry_header.h"
#include "archive/pack.h"
#include "archive/rewrite.h"
#include "base/names.h"
#include "host/names.h"
#include "host/stamp.h"
#include "host/stream.h"
#include "lib/guard.h"
#include "lib/names.h"
#include "lib/reader.h"
#include "zul/zul.h"

using zul::guarded;
using zul::note;

struct zul_writer {
  ArchiveWriter writer;      // the new file, and the newest stamp written to it
  Replacement file;          // where it is, and the path it replaces at the end
  PackSettings settings;     // nothing shown, the work file beside the archive
  bool store_only = false;   // ZUL_PACK_STORE: the setting for archives to come
  bool writing = false;
  std::string path;          // what messages name
  std::string last_name;     // stored name of the last entry added
  bool any_added = false;
  bool failed = false;       // a write failed: the archive can only be dropped
  std::unique_ptr<Packer> packer;  // some 220 KiB: made when the first entry is added
  zul::LastError error;
  ~zul_writer() { zul_drop(this); }
};

namespace {

// Sizes are signed 32-bit in the header.
constexpr uint64_t MAX_ENTRY_SIZE = 0x7FFFFFFF;

std::string directory_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string last_component(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

zul_status write_failed(zul_writer& s) {
  s.failed = true;
  return note(s.error, ZUL_WRITE_FAILED, s.path, EIO);
}

// What a new entry must be before anything is written: a name in order, a size that fits.
zul_status check_new_entry(zul_writer& s, const char* name, uint64_t size, std::string& stored) {
  if (s.failed) return note(s.error, ZUL_WRITE_FAILED, s.path, 0);
  char made[13];
  if (zul_stored_name(name, made) != ZUL_OK) return note(s.error, ZUL_BAD_NAME, name, 0);
  stored = made;
  if (s.any_added && compare_names(stored.c_str(), s.last_name.c_str()) <= 0)
    return note(s.error, ZUL_OUT_OF_ORDER, stored + " after " + s.last_name, 0);
  if (size > MAX_ENTRY_SIZE) return note(s.error, ZUL_TOO_LARGE, name, 0);
  return ZUL_OK;
}

void give_added(zul_entry* added, const EntryHeader& h, int64_t header_pos) {
  if (!added) return;
  const zul_entry e = entry_of(h, 0, header_pos + 2 + HEADER_SIZE);
  const size_t size = added->size;
  std::memcpy(static_cast<void*>(added), &e, size < sizeof e ? size : sizeof e);
  added->size = size;
}

// Takes what was written since `header_pos` out again (an input cut short).
void take_back(zul_writer& s, int64_t header_pos, const Stamp& stamp_before) {
  ArchiveWriter& w = s.writer;
  out_seek(w.out, header_pos);
  out_truncate(w.out);
  w.newest_stamp = stamp_before;
  if (w.out.failed) s.failed = true;
}

// Packs `input` as the next entry under `h` (name and stamp set). A read error of the
// input takes the entry out again: its bytes would be short of the file.
zul_status add_entry(zul_writer& s, InStream& input, EntryHeader& h, zul_entry* added,
                     const std::string& source) {
  if (!s.packer) s.packer = std::make_unique<Packer>();
  ArchiveWriter& w = s.writer;
  const int64_t header_pos = out_tell(w.out);
  const PackStatus packed = pack_entry(*s.packer, input, w, h, s.settings);
  if (packed == PackStatus::WRITE_FAIL || w.out.failed) return write_failed(s);
  // pack_entry took out what it had written of an entry it left out.
  if (packed == PackStatus::LEFT_OUT || packed == PackStatus::WORK_FILE_CHANGED)
    return note(s.error, ZUL_FILE_CHANGED, source, 0);
  if (packed == PackStatus::READ_FAIL) return note(s.error, ZUL_READ_FAILED, source, EIO);
  if (packed == PackStatus::TOO_LARGE) return note(s.error, ZUL_TOO_LARGE, source, 0);
  s.last_name = h.name;
  s.any_added = true;
  give_added(added, h, header_pos);
  return note(s.error, ZUL_OK, "", 0);
}

void set_name(EntryHeader& h, const std::string& stored) {
  std::strncpy(h.name, stored.c_str(), NAME_FIELD_SIZE - 1);  // 12 at most: 8 + dot + 3
}

bool added_ok(const zul_writer* w, const zul_entry* added) {
  return w && (!added || added->size >= sizeof(zul_entry));
}

}  // namespace

extern "C" {

zul_writer* zul_writer_new(void) { return new (std::nothrow) zul_writer; }

void zul_writer_free(zul_writer* w) { delete w; }

zul_status zul_set_packing(zul_writer* w, int packing) {
  if (!w || (packing != ZUL_PACK_BEST && packing != ZUL_PACK_STORE)) return ZUL_BAD_ARGUMENT;
  w->store_only = packing == ZUL_PACK_STORE;
  w->settings.analyse = !w->store_only;
  return ZUL_OK;
}

zul_status zul_create_path(zul_writer* w, const char* path) {
  if (!w || !path) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_drop(w);
    w->path = path;
    errno = 0;
    if (w->path.empty() ||
        !create_replacement(w->writer.out, w->file, examine_target(w->path))) {
      const int number = errno;
      w->file = Replacement{};  // no file of ours was made
      return note(w->error, ZUL_CANNOT_OPEN, w->path, number);
    }
    start_write_behind(w->writer.out);  // synced before it is renamed into place
    PackSettings& p = w->settings;
    p.analyse = !w->store_only;
    p.show_progress = {};
    p.work_file = directory_part(w->path) + "$ZULTEMP.CRN";
    p.work_shown = p.work_file;
    p.new_archive = &w->writer.out;
    w->writing = true;
    return note(w->error, ZUL_OK, "", 0);
  });
}

zul_status zul_add_buffer(zul_writer* w, const char* name, const void* data, size_t size,
                          uint16_t date, uint16_t time, zul_entry* added) {
  if (!added_ok(w, added) || !name || (!data && size > 0)) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_writer& s = *w;
    if (!s.writing) return note(s.error, ZUL_NOT_OPEN, "", 0);
    std::string stored;
    if (const zul_status c = check_new_entry(s, name, size, stored); c != ZUL_OK) return c;
    if (!zul::stamp_valid(date, time)) return note(s.error, ZUL_BAD_STAMP, name, 0);
    InStream input;
    open_memory_in(input, data, size);
    EntryHeader h;
    set_name(h, stored);
    h.date = date;
    h.time = time;
    return add_entry(s, input, h, added, name);
  });
}

zul_status zul_add_buffer_at(zul_writer* w, const char* name, const void* data, size_t size,
                             int64_t when, zul_entry* added) {
  uint16_t date = 0, time = 0;
  if (zul_to_dos_stamp(when, &date, &time) != ZUL_OK) {
    if (!w) return ZUL_BAD_ARGUMENT;
    return note(w->error, ZUL_BAD_STAMP, name ? name : "", 0);
  }
  return zul_add_buffer(w, name, data, size, date, time, added);
}

zul_status zul_add_file(zul_writer* w, const char* name, const char* path, zul_entry* added) {
  if (!added_ok(w, added) || !path) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_writer& s = *w;
    if (!s.writing) return note(s.error, ZUL_NOT_OPEN, "", 0);
    std::string stored;
    const std::string given = name && name[0] ? std::string(name) : last_component(path);
    if (const zul_status c = check_new_entry(s, given.c_str(), 0, stored); c != ZUL_OK) return c;
    InStream input;
    errno = 0;
    if (!open_read_path(input, path)) {
      const int number = errno != 0 ? errno : EISDIR;  // a directory fails without a call
      return note(s.error, ZUL_CANNOT_OPEN, path, number);
    }
    struct Closing {
      InStream& in;
      ~Closing() { close_in(in); }
    } closing{input};
    // The new archive itself is never packed into itself.
    uint64_t device, inode, out_device, out_inode;
    if (in_identity(input, device, inode) && out_identity(s.writer.out, out_device, out_inode) &&
        device == out_device && inode == out_inode)
      return note(s.error, ZUL_CANNOT_OPEN, std::string(path) + " (the new archive)", 0);
    if (static_cast<uint64_t>(in_size(input)) > MAX_ENTRY_SIZE)
      return note(s.error, ZUL_TOO_LARGE, path, 0);
    EntryHeader h;
    set_name(h, stored);
    read_file_stamp(input, h.date, h.time);  // 1980-01-01 when it cannot be read, as zul does
    return add_entry(s, input, h, added, path);
  });
}

zul_status zul_copy_entry(zul_writer* w, zul_reader* r) {
  if (!w || !r) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_writer& s = *w;
    if (!s.writing || !r->is_open) return note(s.error, ZUL_NOT_OPEN, "", 0);
    if (s.failed) return note(s.error, ZUL_WRITE_FAILED, s.path, 0);
    if (!r->body_unread) return note(s.error, ZUL_NOT_CURRENT, r->name, 0);
    const EntryHeader& h = r->header;
    if (!safe_entry_name(h.name)) return note(s.error, ZUL_BAD_NAME, r->name, 0);
    if (s.any_added && compare_names(h.name, s.last_name.c_str()) <= 0)
      return note(s.error, ZUL_OUT_OF_ORDER, std::string(h.name) + " after " + s.last_name, 0);
    ArchiveWriter& aw = s.writer;
    const int64_t header_pos = out_tell(aw.out);
    const Stamp stamp_before = aw.newest_stamp;
    InStream& in = r->archive.in;
    r->body_unread = false;
    r->pull_ready = false;
    if (in_tell(in) != r->body_offset) in_seek(in, r->body_offset);
    const RewriteStatus copied = copy_entry(in, aw, h);
    if (aw.out.failed) return write_failed(s);
    if (copied != RewriteStatus::OK) {
      take_back(s, header_pos, stamp_before);
      if (s.failed) return write_failed(s);
      if (copied == RewriteStatus::CANNOT_READ) return note(s.error, ZUL_READ_FAILED, r->name, EIO);
      return note(s.error, ZUL_TRUNCATED, r->name, 0);
    }
    s.last_name = h.name;
    s.any_added = true;
    return note(s.error, ZUL_OK, "", 0);
  });
}

zul_status zul_finish(zul_writer* w) {
  if (!w) return ZUL_NOT_OPEN;
  return guarded([&] {
    zul_writer& s = *w;
    if (!s.writing) return note(s.error, ZUL_NOT_OPEN, "", 0);
    if (s.failed) {
      zul_drop(w);
      return note(s.error, ZUL_WRITE_FAILED, s.path, 0);
    }
    ArchiveWriter& aw = s.writer;
    EntryHeader end;
    end.method = METHOD_END;
    write_header(end, aw);
    // A stamp that cannot be set leaves the time of writing, as zul goes on after it.
    write_file_stamp(aw.out, aw.newest_stamp.date, aw.newest_stamp.time);
    // The new archive reaches the disk before it replaces what stands at the path.
    errno = 0;
    if (!sync_out(aw.out)) {
      const int number = errno != 0 ? errno : EIO;
      zul_drop(w);
      return note(s.error, ZUL_WRITE_FAILED, s.path, number);
    }
    const bool installed = install_replacement(aw.out, s.file);
    const int number = errno != 0 ? errno : EIO;
    s.file = Replacement{};  // renamed into place, or removed by install_replacement
    zul_drop(w);
    return installed ? note(s.error, ZUL_OK, "", 0) : note(s.error, ZUL_WRITE_FAILED, s.path, number);
  });
}

void zul_drop(zul_writer* w) {
  if (!w) return;
  abandon_replacement(w->writer.out, w->file);
  w->writer = ArchiveWriter{};
  w->file = Replacement{};
  w->writing = false;
  w->last_name.clear();
  w->any_added = false;
  w->failed = false;
}

int zul_writer_last_errno(const zul_writer* w) { return w ? w->error.number : 0; }

const char* zul_writer_last_error(const zul_writer* w) {
  return zul::last_text(w ? &w->error : nullptr);
}

}  // extern "C"
