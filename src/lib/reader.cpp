// libzul's reading side: walking an archive's headers (read_header, strict or with its
// recovery from damage) and unpacking a body, never past its declared size, into a caller's
// sink (zul_read_entry) or into the reader for pulling (zul_read). A descriptor or callback
// source is read in order only: the walk never goes back, so a pipe will do.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "host/stream.h"
#include "lib/guard.h"
#include "lib/reader.h"
#include "zul/zul.h"

using zul::guarded;
using zul::note;

namespace {

zul_status walk_status(HeaderStatus s) {
  switch (s) {
    case HeaderStatus::ENTRY: return ZUL_OK;
    case HeaderStatus::END: return ZUL_END;
    case HeaderStatus::NEWER_METHOD: return ZUL_NEWER_METHOD;
    case HeaderStatus::NOT_ARCHIVE: return ZUL_NOT_ARCHIVE;
    case HeaderStatus::BAD_HEADER: return ZUL_BAD_HEADER;
    case HeaderStatus::READ_FAILED: return ZUL_READ_FAILED;
  }
  return ZUL_BAD_HEADER;
}

// The fields of the first zul_entry, which every caller's structure holds.
constexpr size_t ENTRY_V1_SIZE = sizeof(zul_entry);

// Fills the caller's entry up to the size it states.
void give_entry(zul_entry* to, const zul_entry& from) {
  const size_t size = to->size;
  std::memcpy(static_cast<void*>(to), &from, std::min(size, sizeof from));
  to->size = size;
}

// A caller's sink behind the entry's declared size: the bytes beyond it are not delivered.
struct BoundedSink {
  zul_sink sink;
  void* context;
  int64_t left;         // bytes the entry may still deliver
  bool over = false;    // the body unpacked to more than its declared size
  bool refused = false; // the sink returned 0
};

bool drain_bounded(void* context, const uint8_t* data, size_t size) {
  BoundedSink& b = *static_cast<BoundedSink*>(context);
  size_t given = size;
  if (static_cast<int64_t>(size) > b.left) {
    given = static_cast<size_t>(b.left);
    b.over = true;
  }
  b.left -= static_cast<int64_t>(given);
  if (given > 0 && b.sink(b.context, data, given) == 0) b.refused = true;
  return !b.refused && !b.over;
}

int append_to(void* context, const uint8_t* data, size_t size) {
  auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
  bytes.insert(bytes.end(), data, data + size);
  return 1;
}

// The errno of the archive's failed read (EIO when the stream gave none).
int read_errno(const InStream& in) { return in.read_errno != 0 ? in.read_errno : EIO; }

// What unpacking needs beyond the reader itself: the decoders, made at the first read.
constexpr uint64_t DECODER_MEMORY = sizeof(Unpacker);

// ZUL_MEMORY_LIMIT when the decoders and `held` bytes more do not fit the reader's limit.
zul_status within_limit(zul_reader& s, uint64_t held) {
  if (s.memory_limit == 0 ||
      (DECODER_MEMORY <= s.memory_limit && held <= s.memory_limit - DECODER_MEMORY))
    return ZUL_OK;
  return note(s.error, ZUL_MEMORY_LIMIT,
              s.name + " (" + std::to_string(DECODER_MEMORY + held) + " bytes needed, " +
                  std::to_string(s.memory_limit) + " allowed)",
              0);
}

int64_t declared_size(const EntryHeader& h) { return h.unpacked_size > 0 ? h.unpacked_size : 0; }

// Unpacks the current entry into `out` and closes it, then leaves the stream where the next
// entry begins (whatever the decoder left of the body). `over` says whether the body
// unpacked past its declared size, `refused` whether the caller's sink refused.
zul_status unpack_current(zul_reader& s, OutStream& out, const bool& over, const bool& refused) {
  zul::ClosedOnExit closing{out};
  s.body_unread = false;
  if (!s.unpacker) s.unpacker = make_unpacker();
  InStream& in = s.archive.in;
  const EntryHeader& h = s.header;
  bool cut_short = h.cut_short || s.next_offset > in_size(in);
  const UnpackStatus u = unpack_body(*s.unpacker, in, &out, h, h.method);
  out_flush(out);
  close_out(out);
  in_seek(in, s.next_offset);
  // A stream read in order learns its length only at its end: one that ends before the
  // entry does is cut short too.
  cut_short = cut_short || in_tell(in) < s.next_offset;
  if (refused) return ZUL_SINK_FAILED;
  if (in.error) return note(s.error, ZUL_READ_FAILED, s.name, read_errno(in));
  if (cut_short) return note(s.error, ZUL_TRUNCATED, s.name, 0);
  if (over) return note(s.error, ZUL_BAD_DATA, s.name, 0);
  switch (u) {
    case UnpackStatus::OK: return ZUL_OK;
    case UnpackStatus::BAD_CRC: return note(s.error, ZUL_BAD_CRC, s.name, 0);
    case UnpackStatus::UNKNOWN_METHOD:
    case UnpackStatus::BAD_TREE:
    case UnpackStatus::STACK_OVERFLOW: break;
    case UnpackStatus::READ_FAILED: return note(s.error, ZUL_READ_FAILED, s.name, read_errno(in));
  }
  return note(s.error, ZUL_BAD_DATA, s.name, 0);
}

// Opens `s` on a source the caller prepared: the strict walk wants an entry marker first.
zul_status start(zul_reader& s, unsigned flags) {
  s.flags = flags;
  s.is_open = true;
  if (flags & ZUL_OPEN_RECOVER) return ZUL_OK;
  InStream& in = s.archive.in;
  const int first = get_byte(in);
  if (in.error || first != ENTRY_MARKER) {
    const bool failed = in.error;
    const int number = read_errno(in);
    zul_close(&s);
    return failed ? note(s.error, ZUL_READ_FAILED, s.name, number)
                  : note(s.error, ZUL_NOT_ARCHIVE, s.name, 0);
  }
  unget_byte(in, first);
  return ZUL_OK;
}

// start, with the handle's error cleared when it opened (start notes its own failures).
zul_status started(zul_reader& s, unsigned flags) {
  const zul_status opened = start(s, flags);
  return opened == ZUL_OK ? note(s.error, ZUL_OK, "", 0) : opened;
}

bool is_current(const zul_reader& s, const zul_entry* e) {
  return s.body_unread && (!e || e->body_offset == s.body_offset);
}

}  // namespace

zul_entry entry_of(const EntryHeader& h, int64_t skipped, int64_t body_offset) {
  zul_entry e = ZUL_ENTRY_INIT;
  std::memcpy(e.name, h.name, sizeof h.name);  // NAME_FIELD_SIZE + 1 = 14 of the 16
  e.method = h.method;
  e.packed_size = h.packed_size;
  e.unpacked_size = h.unpacked_size;
  e.date = h.date;
  e.time = h.time;
  e.crc = h.crc;
  e.skipped = skipped > 0 ? skipped : 0;
  e.body_offset = body_offset;
  return e;
}

extern "C" {

zul_reader* zul_reader_new(void) { return new (std::nothrow) zul_reader; }

void zul_reader_free(zul_reader* r) { delete r; }

void zul_close(zul_reader* r) {
  if (!r) return;
  close_in(r->archive.in);
  r->archive = ArchiveReader{};
  r->is_open = false;
  r->stopped = ZUL_OK;
  r->body_unread = false;
  r->body_offset = r->next_offset = 0;
  r->pull_ready = false;
  r->pulled.clear();
  r->pulled.shrink_to_fit();
}

zul_status zul_open_path(zul_reader* r, const char* path, unsigned flags) {
  if (!r || !path) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_close(r);
    r->name = path;
    errno = 0;
    if (!open_read_path(r->archive.in, path)) {
      const int number = errno != 0 ? errno : EISDIR;  // a directory fails without a call
      return note(r->error, ZUL_CANNOT_OPEN, r->name, number);
    }
    r->archive.in.whole = true;  // an archive cut while it is read is one that cannot be read
    return started(*r, flags);
  });
}

zul_status zul_open_fd(zul_reader* r, int fd, unsigned flags) {
  if (!r || fd < 0) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_close(r);
    r->name = "(descriptor " + std::to_string(fd) + ")";
    errno = 0;
    if (!open_fd_in(r->archive.in, fd)) return note(r->error, ZUL_CANNOT_OPEN, r->name, errno);
    return started(*r, flags);
  });
}

zul_status zul_open_callback(zul_reader* r, zul_read_fn read, void* context, unsigned flags) {
  if (!r || !read) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_close(r);
    r->name = "(callback)";
    open_pull_in(r->archive.in, read, context);
    return started(*r, flags);
  });
}

zul_status zul_reader_set_memory_limit(zul_reader* r, uint64_t bytes) {
  if (!r) return ZUL_BAD_ARGUMENT;
  r->memory_limit = bytes;
  return ZUL_OK;
}

zul_status zul_open_memory(zul_reader* r, const void* data, size_t size, unsigned flags) {
  if (!r || (!data && size > 0)) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_close(r);
    r->name = "(memory)";
    open_memory_in(r->archive.in, data, size);
    return started(*r, flags);
  });
}

zul_status zul_next_entry(zul_reader* r, zul_entry* e) {
  if (!r) return ZUL_NOT_OPEN;
  if (!e || e->size < ENTRY_V1_SIZE) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    zul_reader& s = *r;
    if (!s.is_open) return note(s.error, ZUL_NOT_OPEN, "", 0);
    if (s.stopped != ZUL_OK) return s.stopped;
    s.pull_ready = false;
    s.pulled.clear();
    InStream& in = s.archive.in;
    // The body not read is passed over; so is what a decoder left of one that was.
    if (in_tell(in) != s.next_offset) in_seek(in, s.next_offset);
    s.body_unread = false;
    int64_t skipped = -1;
    const int64_t at = s.next_offset;
    const HeaderStatus found = read_header(s.archive, s.header, skipped);
    zul_status status = walk_status(found);
    // Without recovery, damage where a header should begin ends the walk there.
    if (!(s.flags & ZUL_OPEN_RECOVER) && skipped > 0) status = ZUL_BAD_HEADER;
    // A read error reads as the end of the file: what follows is missing, not absent.
    if (in.error) status = ZUL_READ_FAILED;
    if (status == ZUL_OK) {
      s.body_offset = in_tell(in);
      s.next_offset = s.body_offset + body_length(s.header);
      s.body_unread = true;
      give_entry(e, entry_of(s.header, skipped, s.body_offset));
      return note(s.error, ZUL_OK, "", 0);
    }
    zul_entry none = ZUL_ENTRY_INIT;
    none.skipped = skipped > 0 ? skipped : 0;
    if (status == ZUL_NEWER_METHOD) {
      std::memcpy(none.name, s.header.name, sizeof s.header.name);
      none.method = s.header.method;
    }
    give_entry(e, none);
    s.stopped = status;
    if (status == ZUL_END) return note(s.error, status, "", 0);
    return note(s.error, status, s.name + " at offset " + std::to_string(at),
                status == ZUL_READ_FAILED ? read_errno(in) : 0);
  });
}

zul_status zul_read_entry(zul_reader* r, const zul_entry* e, zul_sink sink, void* context) {
  if (!r) return ZUL_NOT_OPEN;
  if (!sink) return ZUL_BAD_ARGUMENT;
  return guarded([&] {
    if (!r->is_open) return note(r->error, ZUL_NOT_OPEN, "", 0);
    if (!is_current(*r, e)) return note(r->error, ZUL_NOT_CURRENT, r->name, 0);
    if (const zul_status m = within_limit(*r, 0); m != ZUL_OK) return m;
    BoundedSink bounded{sink, context, declared_size(r->header)};
    OutStream out;
    open_callback_out(out, drain_bounded, &bounded);
    const zul_status s = unpack_current(*r, out, bounded.over, bounded.refused);
    return s == ZUL_OK ? note(r->error, s, "", 0) : s;
  });
}

int64_t zul_read(zul_reader* r, void* buf, size_t n) {
  if (!r) return -ZUL_NOT_OPEN;
  if (!buf && n > 0) return -ZUL_BAD_ARGUMENT;
  const zul_status prepared = guarded([&] {
    if (r->pull_ready) return ZUL_OK;
    if (!r->is_open) return note(r->error, ZUL_NOT_OPEN, "", 0);
    if (!is_current(*r, nullptr)) return note(r->error, ZUL_NOT_CURRENT, r->name, 0);
    // The body is held whole, never more than it declares. Under a limit its room is taken
    // at once (growing by doubling could pass the limit); without one it grows as the
    // bytes come, so a damaged header's 2 GiB claim costs only what the body unpacks to.
    const int64_t declared = declared_size(r->header);
    if (const zul_status m = within_limit(*r, static_cast<uint64_t>(declared)); m != ZUL_OK)
      return m;
    r->pulled.clear();
    if (r->memory_limit != 0) r->pulled.reserve(static_cast<size_t>(declared));
    BoundedSink bounded{append_to, &r->pulled, declared_size(r->header)};
    OutStream out;
    open_callback_out(out, drain_bounded, &bounded);
    const zul_status s = unpack_current(*r, out, bounded.over, bounded.refused);
    r->pull_status = s;
    r->pull_at = 0;
    r->pull_ready = true;
    return ZUL_OK;
  });
  if (prepared != ZUL_OK) return -static_cast<int64_t>(prepared);
  const size_t left = r->pulled.size() - r->pull_at;
  if (left == 0) return -static_cast<int64_t>(r->pull_status);
  const size_t given = std::min(left, n);
  std::memcpy(buf, r->pulled.data() + r->pull_at, given);
  r->pull_at += given;
  return static_cast<int64_t>(given);
}

int zul_last_errno(const zul_reader* r) { return r ? r->error.number : 0; }

const char* zul_last_error(const zul_reader* r) { return zul::last_text(r ? &r->error : nullptr); }

}  // extern "C"
