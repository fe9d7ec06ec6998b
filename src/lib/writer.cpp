// libzul's writing side: a new archive written entry by entry into a new file beside its
// path (host/stream.h's replacement), each entry packed by pack_entry as `zul a` packs it,
// then the end marker, the newest entry's stamp and one rename over the path.
#include <cstring>
#include <new>

#include "archive/entry_header.h"
#include "archive/pack.h"
#include "base/names.h"
#include "host/names.h"
#include "host/stamp.h"
#include "host/stream.h"
#include "lib/guard.h"
#include "zul/archive.h"

namespace zul {

struct WriterState {
  ArchiveWriter writer;      // the new file, and the newest stamp written to it
  Replacement file;          // where it is, and the path it replaces at the end
  PackSettings settings;     // analysis on, nothing shown, the work file beside the archive
  std::string last_name;     // stored name of the last entry added
  bool any_added = false;
  bool failed = false;       // a write failed: the archive can only be dropped
  std::unique_ptr<Packer> packer;  // some 220 KiB: made when the first entry is added
  ~WriterState() { abandon_replacement(writer.out, file); }
};

Writer::Writer() = default;
Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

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

// The stored name zul gives a file of this name (its short name), or false for a name no
// entry can have: one that names a directory or a drive, or holds a control byte (no
// listing shows it, and extraction refuses to create it).
bool stored_name_of(const std::string& name, std::string& stored) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  stored = short_name(name);
  return true;
}

// What a new entry must be before anything is written: a name in order, a size that fits.
Status check_new_entry(WriterState& s, const std::string& name, uint64_t size,
                       std::string& stored) {
  if (s.failed) return Status::write_failed;
  if (!stored_name_of(name, stored)) return Status::bad_name;
  if (s.any_added && compare_names(stored.c_str(), s.last_name.c_str()) <= 0)
    return Status::out_of_order;
  if (size > MAX_ENTRY_SIZE) return Status::too_large;
  return Status::ok;
}

// Packs `input` as the next entry under `h` (name and stamp set). A read error of the
// input takes the entry out again: its bytes would be short of the file.
Status add_entry(WriterState& s, InStream& input, EntryHeader& h, Entry* added) {
  if (!s.packer) s.packer = std::make_unique<Packer>();
  ArchiveWriter& w = s.writer;
  const int64_t header_pos = out_tell(w.out);
  const Stamp stamp_before = w.newest_stamp;
  const PackStatus packed = pack_entry(*s.packer, input, w, h, s.settings);
  if (packed == PackStatus::WRITE_FAIL || w.out.failed) {
    s.failed = true;
    return Status::write_failed;
  }
  if (packed == PackStatus::LEFT_OUT || packed == PackStatus::WORK_FILE_CHANGED)
    return Status::file_changed;
  if (input.error) {
    out_seek(w.out, header_pos);
    out_truncate(w.out);
    w.newest_stamp = stamp_before;
    if (w.out.failed) s.failed = true;
    return s.failed ? Status::write_failed : Status::read_failed;
  }
  s.last_name = h.name;
  s.any_added = true;
  if (added) {
    *added = Entry{};
    added->name = h.name;
    added->method = h.method;
    added->packed_size = h.packed_size;
    added->unpacked_size = h.unpacked_size;
    added->date = h.date;
    added->time = h.time;
    added->crc = h.crc;
    added->body_offset = header_pos + 2 + HEADER_SIZE;
  }
  return Status::ok;
}

void set_name(EntryHeader& h, const std::string& stored) {
  std::strncpy(h.name, stored.c_str(), NAME_FIELD_SIZE - 1);  // 12 at most: 8 + dot + 3
}

}  // namespace

Status create_writer(Writer& w, const std::string& path) {
  return guarded([&] {
    drop_writer(w);
    auto s = std::make_unique<WriterState>();
    if (path.empty() || !create_replacement(s->writer.out, s->file, examine_target(path))) {
      s->file.temp_path.clear();  // no file of ours was made
      return Status::cannot_open;
    }
    start_write_behind(s->writer.out);  // synced before it is renamed into place
    PackSettings& p = s->settings;
    p.analyse = true;
    p.show_progress = false;
    p.work_file = directory_part(path) + "$ZULTEMP.CRN";
    p.work_shown = p.work_file;
    p.new_archive = &s->writer.out;
    w.state = std::move(s);
    return Status::ok;
  });
}

Status add_buffer(Writer& w, const std::string& name, const void* data, size_t size,
                  uint16_t date, uint16_t time, Entry* added) {
  return guarded([&] {
    WriterState* s = w.state.get();
    if (!s) return Status::not_open;
    std::string stored;
    if (const Status c = check_new_entry(*s, name, size, stored); c != Status::ok) return c;
    InStream input;
    open_memory_in(input, data, size);
    EntryHeader h;
    set_name(h, stored);
    h.date = date;
    h.time = time;
    return add_entry(*s, input, h, added);
  });
}

Status add_file(Writer& w, const std::string& name, const std::string& path, Entry* added) {
  return guarded([&] {
    WriterState* s = w.state.get();
    if (!s) return Status::not_open;
    std::string stored;
    const std::string& given = name.empty() ? last_component(path) : name;
    if (const Status c = check_new_entry(*s, given, 0, stored); c != Status::ok) return c;
    InStream input;
    if (!open_read_path(input, path)) return Status::cannot_open;
    struct Closing {
      InStream& in;
      ~Closing() { close_in(in); }
    } closing{input};
    // The new archive itself is never packed into itself.
    uint64_t device, inode, out_device, out_inode;
    if (in_identity(input, device, inode) && out_identity(s->writer.out, out_device, out_inode) &&
        device == out_device && inode == out_inode)
      return Status::cannot_open;
    if (static_cast<uint64_t>(in_size(input)) > MAX_ENTRY_SIZE) return Status::too_large;
    EntryHeader h;
    set_name(h, stored);
    read_file_stamp(input, h.date, h.time);  // 1980-01-01 when it cannot be read, as zul does
    return add_entry(*s, input, h, added);
  });
}

Status finish_writer(Writer& w) {
  return guarded([&] {
    std::unique_ptr<WriterState> s = std::move(w.state);
    if (!s) return Status::not_open;
    if (s->failed) return Status::write_failed;
    ArchiveWriter& aw = s->writer;
    EntryHeader end;
    end.method = METHOD_END;
    write_header(end, aw);
    // A stamp that cannot be set leaves the time of writing, as zul goes on after it.
    write_file_stamp(aw.out, aw.newest_stamp.date, aw.newest_stamp.time);
    // The new archive reaches the disk before it replaces what stands at the path.
    if (!sync_out(aw.out)) return Status::write_failed;  // the state's end removes the file
    const bool installed = install_replacement(aw.out, s->file);
    s->file.temp_path.clear();  // renamed into place, or removed by install_replacement
    return installed ? Status::ok : Status::write_failed;
  });
}

void drop_writer(Writer& w) { w.state.reset(); }

}  // namespace zul
