#include "archive/entry_header.h"

#include <cstring>


namespace {

int32_t get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = u & 0xFF;
  p[1] = (u >> 8) & 0xFF;
  p[2] = (u >> 16) & 0xFF;
  p[3] = (u >> 24) & 0xFF;
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}

// Searches for the next marker followed by a method byte 0 to 7, leaving the method byte to
// be read next. Returns false when the search reached the end of the file (a method byte
// that is the file's last byte counts as the end: the pushed-back byte is not in the file).
bool find_marker(InStream& in) {
  while (bytes_remain(in)) {
    int c = get_byte(in);
    if (c != ENTRY_MARKER) continue;
    int m = get_byte(in);
    unget_byte(in, m);
    if (m >= 0 && m <= 7) return bytes_remain(in);
  }
  return false;
}

}  // namespace

const char* method_label(int method) {
  switch (method) {
    case METHOD_OLD_STORED:
    case METHOD_STORED: return "   --   ";
    case METHOD_PACKED: return " Packed ";
    case METHOD_SQUEEZED: return "Squeezed";
    case METHOD_CRUNCHED_OLD:
    case METHOD_CRUNCHED: return "crunched";
    case METHOD_CRUNCHED_MULT: return "Crunched";
    default: return "Unknown!";
  }
}

void encode_header(const EntryHeader& h, uint8_t out[HEADER_SIZE]) {
  std::memset(out, 0, HEADER_SIZE);
  std::memcpy(out, h.name, strnlen(h.name, NAME_FIELD_SIZE));
  put32(out + 13, h.packed_size);
  put16(out + 17, h.date);
  put16(out + 19, h.time);
  put16(out + 21, h.crc);
  put32(out + 23, h.unpacked_size);
}

void decode_header(const uint8_t* in, int size, EntryHeader& h) {
  uint8_t rec[HEADER_SIZE] = {};
  std::memcpy(rec, in, static_cast<size_t>(size));
  h = EntryHeader{};
  std::memcpy(h.name, rec, NAME_FIELD_SIZE);
  h.packed_size = get32(rec + 13);
  h.date = get16(rec + 17);
  h.time = get16(rec + 19);
  h.crc = get16(rec + 21);
  h.unpacked_size = get32(rec + 23);
}

namespace {

// Reads and decodes the `size` bytes (23 or 27) of a header record; false when the file
// ended inside them (the fields past the end are zero).
bool read_record(InStream& in, int size, EntryHeader& h) {
  uint8_t rec[HEADER_SIZE] = {};
  const size_t got = read_block(in, rec, static_cast<size_t>(size));
  decode_header(rec, size, h);
  return got == static_cast<size_t>(size);
}

HeaderStatus read_header_here(ArchiveReader& r, EntryHeader& h, int64_t& skipped) {
  skipped = -1;
  InStream& in = r.in;
  if (!in.open || !bytes_remain(in)) return HeaderStatus::END;
  int64_t start = in_tell(in);
  int c = get_byte(in);
  if (c != ENTRY_MARKER) {
    bool found = find_marker(in);
    if (!found && r.first_header) return HeaderStatus::NOT_ARCHIVE;
    // Bytes passed over: from the first bad byte up to the marker, or to the end of the file.
    int64_t stop = found ? in_tell(in) - 1 : in_size(in);
    skipped = stop - start;
    if (!found) return HeaderStatus::END;
  }
  int m = get_byte(in);
  if (m < 0 || m >= 128) return HeaderStatus::BAD_HEADER;
  if (m == METHOD_END) {
    h.method = METHOD_END;
    return HeaderStatus::END;
  }
  uint8_t rec[HEADER_SIZE] = {};
  if (m > 7) {
    // Only the name is known to be where it was: the rest may be laid out otherwise.
    h = EntryHeader{};
    read_block(in, rec, NAME_FIELD_SIZE);
    std::memcpy(h.name, rec, NAME_FIELD_SIZE);
    h.method = static_cast<int8_t>(m);
    return HeaderStatus::NEWER_METHOD;
  }
  if (m == METHOD_OLD_STORED) {
    h.cut_short = !read_record(in, OLD_HEADER_SIZE, h);
    h.unpacked_size = h.packed_size;
    h.method = METHOD_STORED;
  } else {
    h.cut_short = !read_record(in, HEADER_SIZE, h);
    h.method = static_cast<int8_t>(m);
  }
  r.first_header = false;
  return HeaderStatus::ENTRY;
}

}  // namespace

HeaderStatus read_header(ArchiveReader& r, EntryHeader& h, int64_t& skipped) {
  const HeaderStatus found = read_header_here(r, h, skipped);
  // A failed read looks like the end of the file to every step above: a header cut short,
  // no marker found, or no byte left.
  return r.in.error ? HeaderStatus::READ_FAILED : found;
}

namespace {

HeaderStep read_step_here(InStream& in, int64_t length, EntryHeader& h) {
  if (get_byte(in) != ENTRY_MARKER) return HeaderStep::STRAY;
  const int m = get_byte(in);
  if (m == METHOD_END) return HeaderStep::END;
  // No method byte (the file ended): a header of zeros, cut short.
  bool whole = false;
  if (m < 0)
    h = EntryHeader{};
  else
    whole = read_record(in, m == METHOD_OLD_STORED ? OLD_HEADER_SIZE : HEADER_SIZE, h);
  h.method = static_cast<int8_t>(m);
  // A header cut short by the end of the file is as truncated as a short body.
  if (!whole || in_tell(in) + h.packed_size > length) return HeaderStep::TRUNCATED;
  return HeaderStep::ENTRY;
}

}  // namespace

HeaderStep read_header_step(InStream& in, int64_t length, EntryHeader& h) {
  const HeaderStep step = read_step_here(in, length, h);
  // A failed read looks like a stray byte, the end or a header cut short.
  return in.error ? HeaderStep::READ_FAILED : step;
}

void write_header(const EntryHeader& h, ArchiveWriter& w) {
  OutStream& out = w.out;
  put_byte(out, ENTRY_MARKER);
  put_byte(out, static_cast<uint8_t>(h.method));
  if (h.method == METHOD_END) return;
  uint8_t rec[HEADER_SIZE];
  encode_header(h, rec);
  write_block(out, rec, HEADER_SIZE);
  Stamp& newest = w.newest_stamp;
  if (h.date > newest.date || (h.date == newest.date && h.time > newest.time)) {
    newest.date = h.date;
    newest.time = h.time;
  }
}

