// libzul's writing side: a new archive written entry by entry into a new file beside its
// path (host/stream.h's replacement), each entry packed by pack_entry as `zul a` packs it
// (or stored, as `zul s`) or copied packed from a reader, then the end marker, the newest
// entry's stamp and one rename over the path. To a caller's descriptor or callback the same
// bytes go out; where they cannot be gone back over, each entry is packed into memory first
// and goes out with its header whole.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "archive/entry_header.h"
#include "archive/pack.h"
#include "archive/rewrite.h"
#include "base/names.h"
#include "codec/ncr.h"
#include "host/names.h"
#include "host/stamp.h"
#include "host/stream.h"
#include "lib/guard.h"
#include "lib/names.h"
#include "lib/reader.h"
#include "zul/zul.h"

using zul::guarded;
using zul::note;

// Where a writer's archive goes: a new file put at a path at the end, or the caller's
// descriptor or callback, which take the bytes as they come.
enum class Target {
  PATH,        // a new file beside the path, renamed over it by zul_finish
  SEEKABLE,    // a descriptor of a regular file: headers are written over in place
  SEQUENTIAL,  // a pipe, socket or callback: each entry is packed whole before it goes out
};

// A caller's write callback behind an output stream, and the errno of its failure.
struct WriteCall {
  zul_write_fn write = nullptr;
  void* context = nullptr;
  int number = 0;
};

struct zul_writer {
  ArchiveWriter writer;      // the new file, and the newest stamp written to it
  Replacement file;          // where it is, and the path it replaces at the end
  Target target = Target::PATH;
  WriteCall call;            // the callback of zul_create_callback
  PackSettings settings;     // nothing shown; the work file only where the caller put it
  std::string work_directory;  // zul_set_work_directory's ("": no work file at all)
  uint64_t memory_limit = 0;   // what packing may allocate (0: no limit)
  std::vector<uint8_t> body;   // SEQUENTIAL: the packed entry, until its header went out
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

// The errno of the output's failed write (EIO when none was kept).
int write_errno(const zul_writer& s) {
  const int number = s.target == Target::SEQUENTIAL && s.call.write ? s.call.number
                                                                   : s.writer.out.write_errno;
  return number != 0 ? number : EIO;
}

zul_status write_failed(zul_writer& s) {
  s.failed = true;
  return note(s.error, ZUL_WRITE_FAILED, s.path, write_errno(s));
}

// Hands a block to the caller's write callback, which may take it in parts.
bool drain_to_caller(void* context, const uint8_t* data, size_t size) {
  WriteCall& c = *static_cast<WriteCall*>(context);
  while (size > 0) {
    errno = 0;
    const int64_t took = c.write(c.context, data, size);
    if (took <= 0 || static_cast<uint64_t>(took) > size) {
      c.number = took < 0 && errno != 0 ? errno : EIO;
      return false;
    }
    data += took;
    size -= static_cast<size_t>(took);
  }
  return true;
}

// What packing needs whatever the entry: the Packer, and the NCR stage it fills block by
// block (ncr_block_room of a stream buffer: 2 * 256 KiB + 8).
constexpr uint64_t PACKER_MEMORY = sizeof(Packer) + ncr_block_room(STREAM_BUFFER_SIZE);

// Under a memory limit, what is left of it once the packer and `held` bytes are counted;
// false when they do not fit. Without a limit, `room` is left as it is.
bool room_left(const zul_writer& s, uint64_t held, uint64_t& room) {
  if (s.memory_limit == 0) return true;
  if (PACKER_MEMORY > s.memory_limit || held > s.memory_limit - PACKER_MEMORY) return false;
  room = s.memory_limit - PACKER_MEMORY - held;
  return true;
}

zul_status over_limit(zul_writer& s, const std::string& source, uint64_t held) {
  return note(s.error, ZUL_MEMORY_LIMIT,
              source + " (" + std::to_string(PACKER_MEMORY + held) + " bytes needed, " +
                  std::to_string(s.memory_limit) + " allowed)",
              0);
}

// The packing pipeline's memory for the crunched output and the NCR stream it keeps
// (normally 16 and 64 MiB), each cut to half of `room`: beyond that the crunched output
// goes to the work file, or without one is crunched again should it win, and the NCR
// stream is made again from the input. The archive is the same either way.
PackSeam seam_within(uint64_t room) {
  PackSeam seam;
  const int64_t half = static_cast<int64_t>(room / 2 < uint64_t{INT64_MAX} ? room / 2 : INT64_MAX);
  if (half < seam.crunch_memory_bound) seam.crunch_memory_bound = half;
  if (half < seam.ncr_memory_bound) seam.ncr_memory_bound = half;
  return seam;
}

// What a new entry must be before anything is written: a name in order, a size that fits.
zul_status check_new_entry(zul_writer& s, const char* name, uint64_t size, std::string& stored) {
  if (s.failed) return note(s.error, ZUL_WRITE_FAILED, s.path, 0);
  char made[13];
  if (zul_stored_name(name, made) != ZUL_OK) return note(s.error, ZUL_BAD_NAME, name, 0);
  stored = made;
  if (s.any_added && compare_names(stored.c_str(), s.last_name.c_str()) <= 0)
    return note(s.error, ZUL_OUT_OF_ORDER, stored + " after " + s.last_name, 0);
  if (size > static_cast<uint64_t>(MAX_FILE_SIZE)) return note(s.error, ZUL_TOO_LARGE, name, 0);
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

// An output that cannot go back gets the entry whole: packed into memory, at most `cap`
// bytes of it, then the header and the body. `over`: the body would pass `cap`.
PackStatus pack_in_order(zul_writer& s, InStream& input, EntryHeader& h, const PackSeam& seam,
                         size_t cap, bool& over) {
  PackResult r;
  s.body.clear();
  const PackStatus packed = pack_to_memory(*s.packer, input, s.body, r, s.settings, &seam, cap);
  // A memory stream fails only at its limit; the work file failing is a write failure.
  over = packed == PackStatus::WRITE_FAIL && !r.work_file_lost;
  if (packed == PackStatus::PACKED) {
    apply_pack_result(h, r);
    write_header(h, s.writer);
    write_block(s.writer.out, s.body.data(), s.body.size());
  }
  // What the body held is given back: the next entry may be small.
  std::vector<uint8_t>().swap(s.body);
  return packed;
}

// Packs `input` as the next entry under `h` (name and stamp set). A read error of the
// input takes the entry out again: its bytes would be short of the file.
zul_status add_entry(zul_writer& s, InStream& input, EntryHeader& h, zul_entry* added,
                     const std::string& source) {
  // In order, the body is held: it is never longer than the input (no method chosen is
  // larger than storing), so the input's length is counted for it, and the caches get
  // what is left. A body that grows past its share all the same (the file grew) is refused.
  const bool in_order = s.target == Target::SEQUENTIAL;
  const uint64_t body = in_order ? static_cast<uint64_t>(in_size(input)) : 0;
  uint64_t room = UINT64_MAX;
  if (!room_left(s, body, room)) return over_limit(s, source, body);
  const PackSeam seam = seam_within(room);
  const uint64_t caches = s.memory_limit == 0 ? 0
                          : static_cast<uint64_t>(seam.crunch_memory_bound) +
                                static_cast<uint64_t>(seam.ncr_memory_bound);
  const size_t cap = s.memory_limit == 0 ? SIZE_MAX : static_cast<size_t>(body + room - caches);
  if (!s.packer) s.packer = make_packer();
  ArchiveWriter& w = s.writer;
  const int64_t header_pos = out_tell(w.out);
  bool over = false;
  const PackStatus packed = in_order ? pack_in_order(s, input, h, seam, cap, over)
                                     : pack_entry(*s.packer, input, w, h, s.settings, &seam);
  if (over) return over_limit(s, source, static_cast<uint64_t>(cap) + 1);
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

// The crunch work file: "$ZULTEMP.CRN" in the directory the caller named, else none. Beside
// the archive it would be a file of the caller's data left in a directory the caller never
// offered (a shared one, perhaps, and left behind by a process killed meanwhile); an unnamed
// file in /tmp the same in a place that may be RAM. Without one, crunched output past what
// memory keeps is only measured and, should crunching win, made again from the input: some
// CPU time for files whose crunched form passes 16 MiB, the same archive.
void set_work_file(zul_writer& w) {
  PackSettings& p = w.settings;
  const std::string& d = w.work_directory;
  p.work_file = d.empty() ? std::string() : d + (d.back() == '/' ? "" : "/") + "$ZULTEMP.CRN";
  p.work_shown = p.work_file;
}

// The packing settings of a new archive.
void start_settings(zul_writer& w) {
  PackSettings& p = w.settings;
  p.analyse = !w.store_only;
  p.show_progress = {};
  p.new_archive = &w.writer.out;
  set_work_file(w);
  w.writing = true;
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
    w->target = Target::PATH;
    w->call = WriteCall{};
    errno = 0;
    if (w->path.empty() ||
        !create_replacement(w->writer.out, w->file, examine_target(w->path))) {
      const int number = errno;
      w->file = Replacement{};  // no file of ours was made
      return note(w->error, ZUL_CANNOT_OPEN, w->path, number);
    }
    start_write_behind(w->writer.out);  // synced before it is renamed into place
    start_settings(*w);
    return note(w->error, ZUL_OK, "", 0);
  });
}

zul_status zul_create_fd(zul_writer* w, int fd) {
  if (!w || fd < 0) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_drop(w);
    w->path = "(descriptor " + std::to_string(fd) + ")";
    w->call = WriteCall{};
    bool seekable = false;
    errno = 0;
    if (!open_fd_out_dup(w->writer.out, fd, seekable))
      return note(w->error, ZUL_CANNOT_OPEN, w->path, errno);
    w->target = seekable ? Target::SEEKABLE : Target::SEQUENTIAL;
    start_settings(*w);
    return note(w->error, ZUL_OK, "", 0);
  });
}

zul_status zul_create_callback(zul_writer* w, zul_write_fn write, void* context) {
  if (!w || !write) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_drop(w);
    w->path = "(callback)";
    w->call = WriteCall{write, context, 0};
    open_callback_out(w->writer.out, drain_to_caller, &w->call);
    w->target = Target::SEQUENTIAL;
    start_settings(*w);
    return note(w->error, ZUL_OK, "", 0);
  });
}

zul_status zul_writer_set_memory_limit(zul_writer* w, uint64_t bytes) {
  if (!w) return ZUL_BAD_ARGUMENT;
  w->memory_limit = bytes;
  return ZUL_OK;
}

zul_status zul_set_work_directory(zul_writer* w, const char* directory) {
  if (!w) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    w->work_directory = directory ? directory : "";
    set_work_file(*w);
    return ZUL_OK;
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
    const std::string given = name && name[0] ? std::string(name) : split_path(path).last;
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
    if (in_size(input) > MAX_FILE_SIZE)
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
    // An output that cannot go back cannot take a cut entry out again: what is known to
    // be cut is refused before anything goes out.
    const bool in_order = s.target == Target::SEQUENTIAL;
    if (in_order && (h.cut_short || r->next_offset > in_size(in)))
      return note(s.error, ZUL_TRUNCATED, r->name, 0);
    r->body_unread = false;
    r->pull_ready = false;
    if (in_tell(in) != r->body_offset) in_seek(in, r->body_offset);
    const RewriteStatus copied = copy_entry(in, aw, h);
    if (aw.out.failed) return write_failed(s);
    if (copied != RewriteStatus::OK) {
      // Out in order, the part written stays: the archive can only be dropped.
      if (in_order) s.failed = true;
      else take_back(s, header_pos, stamp_before);
      if (s.failed && !in_order) return write_failed(s);
      const int number = in.read_errno != 0 ? in.read_errno : EIO;
      if (copied == RewriteStatus::CANNOT_READ) return note(s.error, ZUL_READ_FAILED, r->name, number);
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
    if (s.target != Target::PATH) {
      // The caller's descriptor or callback has every byte now; it has no name to stamp,
      // and when it reaches the disk is the caller's to say.
      out_flush(aw.out);
      const bool failed = aw.out.failed;
      const int number = failed ? write_errno(s) : 0;
      zul_drop(w);
      return failed ? note(s.error, ZUL_WRITE_FAILED, s.path, number) : note(s.error, ZUL_OK, "", 0);
    }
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
  // What the caller's descriptor or callback has not been handed yet is thrown away.
  if (w->target != Target::PATH) w->writer.out.next = w->writer.out.buf;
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
