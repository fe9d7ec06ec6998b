// libzul's reading side: walking an archive's headers (read_header, with its recovery from
// damage) and unpacking a body into a vector or a caller's sink (unpack_body).
#include <new>

#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "host/stream.h"
#include "lib/guard.h"
#include "zul/archive.h"

namespace zul {

struct ReaderState {
  ArchiveReader archive;
  Status stopped = Status::ok;  // once not ok, what every later next_entry returns
  EntryHeader header;           // the entry next_entry gave last
  bool body_unread = false;     // its body has not been read: read_entry may read it
  int64_t body_offset = 0;      // where that body begins,
  int64_t next_offset = 0;      // and where the entry after it begins
  std::unique_ptr<Unpacker> unpacker;  // 1.5 MiB: made when the first entry is read
  ~ReaderState() { close_in(archive.in); }
};

Reader::Reader() = default;
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

namespace {

Entry entry_of(const EntryHeader& h, int64_t skipped, int64_t body_offset) {
  Entry e;
  e.name = h.name;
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

Status walk_status(HeaderStatus s) {
  switch (s) {
    case HeaderStatus::ENTRY: return Status::ok;
    case HeaderStatus::END: return Status::end;
    case HeaderStatus::NEWER_METHOD: return Status::newer_method;
    case HeaderStatus::NOT_ARCHIVE: return Status::not_archive;
    case HeaderStatus::BAD_HEADER: return Status::bad_header;
    case HeaderStatus::READ_FAILED: return Status::read_failed;
  }
  return Status::bad_header;
}

bool is_current(const ReaderState& s, const Entry& e) {
  return s.body_unread && e.body_offset == s.body_offset;
}

// Unpacks the current entry into `out` and closes it, then leaves the stream where the next
// entry begins (whatever the decoder left of the body).
Status unpack_current(ReaderState& s, OutStream& out) {
  ClosedOnExit closing{out};
  s.body_unread = false;
  if (!s.unpacker) s.unpacker.reset(new Unpacker);
  InStream& in = s.archive.in;
  const EntryHeader& h = s.header;
  const bool cut_short = h.cut_short || s.next_offset > in_size(in);
  const UnpackStatus u = unpack_body(*s.unpacker, in, &out, h, h.method);
  out_flush(out);
  const bool sink_refused = out.failed;
  close_out(out);
  in_seek(in, s.next_offset);
  if (sink_refused) return Status::sink_failed;
  if (in.error) return Status::read_failed;
  if (cut_short) return Status::truncated;
  switch (u) {
    case UnpackStatus::ok: return Status::ok;
    case UnpackStatus::bad_crc: return Status::bad_crc;
    case UnpackStatus::unknown_method:
    case UnpackStatus::bad_tree:
    case UnpackStatus::stack_overflow: return Status::bad_data;
    case UnpackStatus::read_failed: return Status::read_failed;
  }
  return Status::bad_data;
}

}  // namespace

Status open_reader(Reader& r, const std::string& path) {
  return guarded([&] {
    close_reader(r);
    auto s = std::make_unique<ReaderState>();
    if (!open_read_path(s->archive.in, path)) return Status::cannot_open;
    r.state = std::move(s);
    return Status::ok;
  });
}

Status next_entry(Reader& r, Entry& e) {
  return guarded([&] {
    ReaderState* s = r.state.get();
    if (!s) return Status::not_open;
    if (s->stopped != Status::ok) return s->stopped;
    InStream& in = s->archive.in;
    // The body not read is passed over; so is what a decoder left of one that was.
    if (in_tell(in) != s->next_offset) in_seek(in, s->next_offset);
    s->body_unread = false;
    int64_t skipped = -1;
    const HeaderStatus found = read_header(s->archive, s->header, skipped);
    Status status = walk_status(found);
    // A read error reads as the end of the file: what follows is missing, not absent.
    if (in.error) status = Status::read_failed;
    if (status == Status::ok) {
      s->body_offset = in_tell(in);
      s->next_offset = s->body_offset + body_length(s->header);
      s->body_unread = true;
      e = entry_of(s->header, skipped, s->body_offset);
      return status;
    }
    e = Entry{};
    e.skipped = skipped > 0 ? skipped : 0;
    if (status == Status::newer_method) {
      e.name = s->header.name;
      e.method = s->header.method;
    }
    s->stopped = status;
    return status;
  });
}

Status read_entry(Reader& r, const Entry& e, std::vector<uint8_t>& bytes) {
  return guarded([&] {
    ReaderState* s = r.state.get();
    if (!s) return Status::not_open;
    if (!is_current(*s, e)) return Status::not_current;
    bytes.clear();
    OutStream out;
    open_memory_out(out, bytes);
    return unpack_current(*s, out);
  });
}

Status read_entry(Reader& r, const Entry& e, Sink sink, void* context) {
  return guarded([&] {
    ReaderState* s = r.state.get();
    if (!s) return Status::not_open;
    if (!is_current(*s, e)) return Status::not_current;
    OutStream out;
    open_callback_out(out, sink, context);
    return unpack_current(*s, out);
  });
}

void close_reader(Reader& r) { r.state.reset(); }

}  // namespace zul
