// libzul for C++: a header-only layer over the C interface (zul/zul.h), with RAII handles,
// std::string names and std::vector bodies. Every call here is an inline call of zul.h's, so
// a C++ program depends on nothing but the C symbols and no C++ library ABI.
//
// Reading:
//
//   zul::Reader r;
//   if (zul::open_reader(r, "src.zul") != zul::Status::ok) ... zul::last_error(r) ...;
//   zul::Entry e;
//   zul::Status s;
//   while ((s = zul::next_entry(r, e)) == zul::Status::ok) {
//     std::vector<uint8_t> bytes;
//     if (zul::read_entry(r, e, bytes) != zul::Status::ok) ...;   // bad_crc, truncated, ...
//   }
//   if (s != zul::Status::end) ...;                                 // the walk stopped early
//
// Writing (entries in ascending order of their stored names):
//
//   zul::Writer w;
//   zul::create_writer(w, "new.zul");
//   zul::add_buffer(w, "A.TXT", data, size, date, time);
//   zul::add_file(w, "", "notes/b.txt");     // stored as "B.TXT", stamped like the file
//   if (zul::finish_writer(w) != zul::Status::ok) ...;   // new.zul exists only after this
//
// Calls return a Status (close_reader and drop_writer nothing) and throw nothing but what
// std::string and std::vector throw when memory runs out. zul.h documents each call, its
// ownership and its statuses; the calls below are named after them. The header needs C++17.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "zul/zul.h"

namespace zul {

// What a call came to: zul_status, value for value.
enum class Status : int {
  ok = ZUL_OK,
  end = ZUL_END,
  cannot_open = ZUL_CANNOT_OPEN,
  read_failed = ZUL_READ_FAILED,
  not_archive = ZUL_NOT_ARCHIVE,
  bad_header = ZUL_BAD_HEADER,
  newer_method = ZUL_NEWER_METHOD,
  truncated = ZUL_TRUNCATED,
  bad_crc = ZUL_BAD_CRC,
  bad_data = ZUL_BAD_DATA,
  not_current = ZUL_NOT_CURRENT,
  sink_failed = ZUL_SINK_FAILED,
  bad_name = ZUL_BAD_NAME,
  out_of_order = ZUL_OUT_OF_ORDER,
  too_large = ZUL_TOO_LARGE,
  file_changed = ZUL_FILE_CHANGED,
  write_failed = ZUL_WRITE_FAILED,
  not_open = ZUL_NOT_OPEN,
  no_memory = ZUL_NO_MEMORY,
  bad_stamp = ZUL_BAD_STAMP,
  bad_argument = ZUL_BAD_ARGUMENT,
  memory_limit = ZUL_MEMORY_LIMIT,
};

inline const char* status_text(Status s) { return zul_status_text(static_cast<int>(s)); }
inline const char* version() { return zul_version(); }

constexpr int METHOD_STORED = ZUL_METHOD_STORED;
constexpr int METHOD_PACKED = ZUL_METHOD_PACKED;
constexpr int METHOD_SQUEEZED = ZUL_METHOD_SQUEEZED;
constexpr int METHOD_CRUNCHED_OLD = ZUL_METHOD_CRUNCHED_OLD;
constexpr int METHOD_CRUNCHED = ZUL_METHOD_CRUNCHED;
constexpr int METHOD_CRUNCHED_MULT = ZUL_METHOD_CRUNCHED_MULT;

// Opening flag: the recovering walk (zul.h, ZUL_OPEN_RECOVER).
constexpr unsigned OPEN_RECOVER = ZUL_OPEN_RECOVER;

// One entry as its header describes it (zul_entry's fields).
struct Entry {
  std::string name;
  int method = 0;
  int64_t packed_size = 0;
  int64_t unpacked_size = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t crc = 0;
  int64_t skipped = 0;
  int64_t body_offset = 0;
};

namespace detail {

inline Status status(zul_status s) { return static_cast<Status>(s); }

inline Entry entry_of(const zul_entry& c) {
  Entry e;
  e.name = c.name;
  e.method = c.method;
  e.packed_size = c.packed_size;
  e.unpacked_size = c.unpacked_size;
  e.date = c.date;
  e.time = c.time;
  e.crc = c.crc;
  e.skipped = c.skipped;
  e.body_offset = c.body_offset;
  return e;
}

// The fields by which the library knows the current entry.
inline zul_entry key_of(const Entry& e) {
  zul_entry c = ZUL_ENTRY_INIT;
  c.body_offset = e.body_offset;
  return c;
}

}  // namespace detail

// An archive open for reading (zul_reader). Movable, not copyable; freed with its handle.
struct Reader {
  zul_reader* handle = nullptr;
  Reader() = default;
  ~Reader() { zul_reader_free(handle); }
  Reader(Reader&& o) noexcept : handle(std::exchange(o.handle, nullptr)) {}
  Reader& operator=(Reader&& o) noexcept {
    if (this != &o) {
      zul_reader_free(handle);
      handle = std::exchange(o.handle, nullptr);
    }
    return *this;
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
};

namespace detail {
inline bool made(Reader& r) { return r.handle || (r.handle = zul_reader_new()) != nullptr; }
}  // namespace detail

// zul_open_path: strict unless flags holds OPEN_RECOVER.
inline Status open_reader(Reader& r, const std::string& path, unsigned flags = 0) {
  if (!detail::made(r)) return Status::no_memory;
  return detail::status(zul_open_path(r.handle, path.c_str(), flags));
}

// zul_open_memory: the bytes stay the caller's, unchanged while the reader reads them.
inline Status open_memory(Reader& r, const void* data, size_t size, unsigned flags = 0) {
  if (!detail::made(r)) return Status::no_memory;
  return detail::status(zul_open_memory(r.handle, data, size, flags));
}

// zul_open_fd: read in order from the caller's descriptor, which stays the caller's.
inline Status open_fd(Reader& r, int fd, unsigned flags = 0) {
  if (!detail::made(r)) return Status::no_memory;
  return detail::status(zul_open_fd(r.handle, fd, flags));
}

// zul_open_callback: read in order from `read`, with `context` kept valid while open.
inline Status open_callback(Reader& r, zul_read_fn read, void* context, unsigned flags = 0) {
  if (!detail::made(r)) return Status::no_memory;
  return detail::status(zul_open_callback(r.handle, read, context, flags));
}

// zul_reader_set_memory_limit: 0 for none. May come before the reader is opened.
inline Status set_memory_limit(Reader& r, uint64_t bytes) {
  if (!detail::made(r)) return Status::no_memory;
  return detail::status(zul_reader_set_memory_limit(r.handle, bytes));
}

inline Status next_entry(Reader& r, Entry& e) {
  zul_entry c = ZUL_ENTRY_INIT;
  const zul_status s = r.handle ? zul_next_entry(r.handle, &c) : ZUL_NOT_OPEN;
  if (s != ZUL_NOT_OPEN && s != ZUL_BAD_ARGUMENT) e = detail::entry_of(c);
  return detail::status(s);
}

// Receives unpacked bytes; false stops the read (sink_failed).
using Sink = bool (*)(void* context, const uint8_t* data, size_t size);

namespace detail {
struct SinkCall {
  Sink sink;
  void* context;
};
inline int call_sink(void* context, const uint8_t* data, size_t size) {
  const SinkCall& c = *static_cast<const SinkCall*>(context);
  return c.sink(c.context, data, size) ? 1 : 0;
}
inline int append(void* context, const uint8_t* data, size_t size) {
  auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
  try {
    bytes.insert(bytes.end(), data, data + size);
  } catch (...) {
    return 0;  // memory ran out: the read stops
  }
  return 1;
}
}  // namespace detail

// zul_read_entry with a sink.
inline Status read_entry(Reader& r, const Entry& e, Sink sink, void* context) {
  if (!r.handle) return Status::not_open;
  const zul_entry key = detail::key_of(e);
  detail::SinkCall call{sink, context};
  return detail::status(zul_read_entry(r.handle, &key, detail::call_sink, &call));
}

// zul_read_entry into `bytes` (replacing what it held; at most e.unpacked_size bytes).
inline Status read_entry(Reader& r, const Entry& e, std::vector<uint8_t>& bytes) {
  if (!r.handle) return Status::not_open;
  const zul_entry key = detail::key_of(e);
  std::vector<uint8_t> got;
  const zul_status s = zul_read_entry(r.handle, &key, detail::append, &got);
  // An entry not read leaves `bytes` as it was.
  if (s == ZUL_NOT_CURRENT || s == ZUL_NOT_OPEN) return detail::status(s);
  bytes = std::move(got);
  // The sink refuses only when memory ran out.
  return s == ZUL_SINK_FAILED ? Status::no_memory : detail::status(s);
}

// zul_read: bytes copied (> 0), 0 at the entry's sound end, or a negative status.
inline int64_t read(Reader& r, void* buf, size_t n) {
  return r.handle ? zul_read(r.handle, buf, n) : -static_cast<int64_t>(ZUL_NOT_OPEN);
}

inline void close_reader(Reader& r) { zul_close(r.handle); }

inline int last_errno(const Reader& r) { return zul_last_errno(r.handle); }
inline std::string last_error(const Reader& r) { return zul_last_error(r.handle); }

// A new archive being written (zul_writer). Movable, not copyable; a writer destroyed
// unfinished removes its file.
struct Writer {
  zul_writer* handle = nullptr;
  Writer() = default;
  ~Writer() { zul_writer_free(handle); }
  Writer(Writer&& o) noexcept : handle(std::exchange(o.handle, nullptr)) {}
  Writer& operator=(Writer&& o) noexcept {
    if (this != &o) {
      zul_writer_free(handle);
      handle = std::exchange(o.handle, nullptr);
    }
    return *this;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
};

namespace detail {
inline bool made(Writer& w) { return w.handle || (w.handle = zul_writer_new()) != nullptr; }
inline zul_entry* added_slot(Entry* added, zul_entry& c) { return added ? &c : nullptr; }
inline Status added_status(zul_status s, Entry* added, const zul_entry& c) {
  if (s == ZUL_OK && added) *added = entry_of(c);
  return status(s);
}
}  // namespace detail

inline Status create_writer(Writer& w, const std::string& path) {
  if (!detail::made(w)) return Status::no_memory;
  return detail::status(zul_create_path(w.handle, path.c_str()));
}

// zul_create_fd: to the caller's descriptor, which stays the caller's.
inline Status create_fd(Writer& w, int fd) {
  if (!detail::made(w)) return Status::no_memory;
  return detail::status(zul_create_fd(w.handle, fd));
}

// zul_create_callback: to `write`, in order, with `context` kept valid until the end.
inline Status create_callback(Writer& w, zul_write_fn write, void* context) {
  if (!detail::made(w)) return Status::no_memory;
  return detail::status(zul_create_callback(w.handle, write, context));
}

// zul_writer_set_memory_limit: 0 for none. May come before the archive is created.
inline Status set_memory_limit(Writer& w, uint64_t bytes) {
  if (!detail::made(w)) return Status::no_memory;
  return detail::status(zul_writer_set_memory_limit(w.handle, bytes));
}

// zul_set_work_directory: "" for no work file at all (the default).
inline Status set_work_directory(Writer& w, const std::string& directory) {
  if (!detail::made(w)) return Status::no_memory;
  return detail::status(zul_set_work_directory(w.handle, directory.c_str()));
}

// zul_set_packing: ZUL_PACK_BEST or ZUL_PACK_STORE for the entries added from now on.
inline Status set_packing(Writer& w, int packing) {
  if (!detail::made(w)) return Status::no_memory;
  return detail::status(zul_set_packing(w.handle, packing));
}

inline Status add_buffer(Writer& w, const std::string& name, const void* data, size_t size,
                         uint16_t date, uint16_t time, Entry* added = nullptr) {
  if (!w.handle) return Status::not_open;
  zul_entry c = ZUL_ENTRY_INIT;
  const zul_status s = zul_add_buffer(w.handle, name.c_str(), data, size, date, time,
                                      detail::added_slot(added, c));
  return detail::added_status(s, added, c);
}

// add_buffer stamped with a time of the C library (zul_add_buffer_at).
inline Status add_buffer_at(Writer& w, const std::string& name, const void* data, size_t size,
                            std::time_t when, Entry* added = nullptr) {
  if (!w.handle) return Status::not_open;
  zul_entry c = ZUL_ENTRY_INIT;
  const zul_status s = zul_add_buffer_at(w.handle, name.c_str(), data, size,
                                         static_cast<int64_t>(when), detail::added_slot(added, c));
  return detail::added_status(s, added, c);
}

inline Status add_file(Writer& w, const std::string& name, const std::string& path,
                       Entry* added = nullptr) {
  if (!w.handle) return Status::not_open;
  zul_entry c = ZUL_ENTRY_INIT;
  const zul_status s =
      zul_add_file(w.handle, name.c_str(), path.c_str(), detail::added_slot(added, c));
  return detail::added_status(s, added, c);
}

// zul_copy_entry: the reader's current entry, packed bytes and all.
inline Status copy_entry(Writer& w, Reader& r) {
  if (!w.handle || !r.handle) return Status::not_open;
  return detail::status(zul_copy_entry(w.handle, r.handle));
}

inline Status finish_writer(Writer& w) {
  return w.handle ? detail::status(zul_finish(w.handle)) : Status::not_open;
}

inline void drop_writer(Writer& w) { zul_drop(w.handle); }

inline int last_errno(const Writer& w) { return zul_writer_last_errno(w.handle); }
inline std::string last_error(const Writer& w) { return zul_writer_last_error(w.handle); }

// zul_stored_name: bad_name for a name no entry can have.
inline Status stored_name(const std::string& name, std::string& stored) {
  char out[13];
  const zul_status s = zul_stored_name(name.c_str(), out);
  if (s == ZUL_OK) stored = out;
  return detail::status(s);
}

inline bool name_is_safe(const std::string& name) { return zul_name_is_safe(name.c_str()) != 0; }

// DOS-packed stamps from and to the time of the C library (local time). to_dos_stamp clamps
// to 1980-2107; from_dos_stamp gives -1 for a stamp out of range or a time not formed.
inline bool to_dos_stamp(std::time_t when, uint16_t& date, uint16_t& time) {
  return zul_to_dos_stamp(static_cast<int64_t>(when), &date, &time) == ZUL_OK;
}
inline std::time_t from_dos_stamp(uint16_t date, uint16_t time) {
  int64_t when = -1;
  return zul_from_dos_stamp(date, time, &when) == ZUL_OK ? static_cast<std::time_t>(when)
                                                         : static_cast<std::time_t>(-1);
}

}  // namespace zul
