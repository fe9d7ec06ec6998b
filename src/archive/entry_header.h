// The archive file format: entries of marker, method byte, header and packed bytes, then the
// end marker 1A 00. All integers are little-endian; headers are read and written field by
// field, never by copying a struct.
//
//   offset  width  field
//   0       13     name (NUL-terminated inside the field)
//   13      4      packed_size (signed)
//   17      2      date (DOS-packed)
//   19      2      time (DOS-packed)
//   21      2      crc
//   23      4      unpacked_size (signed; absent in the old 23-byte header of method 1)
#pragma once

#include <cstdint>

#include "host/stream.h"

constexpr int ENTRY_MARKER = 0x1A;
constexpr int HEADER_SIZE = 27;
constexpr int OLD_HEADER_SIZE = 23;
constexpr int NAME_FIELD_SIZE = 13;

// Method values.
constexpr int METHOD_END = 0;
constexpr int METHOD_OLD_STORED = 1;
constexpr int METHOD_STORED = 2;
constexpr int METHOD_PACKED = 3;
constexpr int METHOD_SQUEEZED = 4;
constexpr int METHOD_CRUNCHED_OLD = 5;
constexpr int METHOD_CRUNCHED = 6;
constexpr int METHOD_CRUNCHED_MULT = 7;

// Entry sizes are signed 32-bit: a file longer than this has no entry (add and libzul's
// writer both refuse it).
constexpr int64_t MAX_FILE_SIZE = INT64_C(0x7FFFFFFF);

struct EntryHeader {
  char name[NAME_FIELD_SIZE + 1] = {};  // one more byte than the field: always terminated
  int32_t packed_size = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t crc = 0;
  int32_t unpacked_size = 0;
  // Not in the record: the method byte written before it (METHOD_STORED for a header read
  // as the old method 1, whose body is the same).
  int8_t method = METHOD_END;
  bool cut_short = false;  // not in the record: the archive ended inside this header
};

struct Stamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

// The 8-character Stowage label of a method ("Unknown!" outside 1 to 7).
const char* method_label(int method);

// An archive being read: its stream, and whether a whole entry header has been read from it
// yet (damage before the first one means the file is no archive at all).
struct ArchiveReader {
  InStream in;
  bool first_header = true;
};

// Serialization of the 27 bytes (decode_header takes `size` bytes: 23 or 27; the rest of the
// record stays zero, and so does the method: the caller sets it from the byte before).
void encode_header(const EntryHeader& h, uint8_t out[HEADER_SIZE]);
void decode_header(const uint8_t* in, int size, EntryHeader& h);

// What read_header found. It prints nothing and ends nothing: the command reports each.
enum class HeaderStatus {
  ENTRY,         // `h` holds the next entry's header; the body follows
  END,           // the end marker, the end of the file, or no stream open
  NEWER_METHOD,  // a method of 8 to 127: only h.name is filled
  NOT_ARCHIVE,   // the first header is damaged, and no marker with a method 0 to 7 follows
  BAD_HEADER,    // a marker followed by a method of 128 or more, or by the end of the file
  READ_FAILED,   // reading the archive failed: what was read is no header, nor its end
};
// Finds and reads the next entry header. Recovers from damage by searching for the next
// marker followed by a method 0 to 7: `skipped` is then the count of bytes passed over (up to
// that marker, or to the end of the file), and -1 when the header was where it should be.
// A reader whose stream is not open is at its END; one whose stream failed to read (now or
// before) gets READ_FAILED, whatever the bytes it did read looked like.
HeaderStatus read_header(ArchiveReader& r, EntryHeader& h, int64_t& skipped);

// What a walk that counts damage rather than recovering from it (the test command, and the
// read-ahead of parallel testing, which must meet the same entries) finds at its position.
enum class HeaderStep {
  STRAY,        // one byte that is not a marker was read
  END,          // the end marker
  TRUNCATED,    // `h` (as far as it was read) runs past `length`, or its header is cut short
  ENTRY,        // `h` is read; its packed bytes follow
  READ_FAILED,  // reading the archive failed (now or before): nothing read is to be trusted
};
// Reads one step: a marker, then the method byte and the header it implies (23 bytes for the
// old method 1, else 27, whatever the method), decoded as it stands: h.method is the byte
// read, and nothing is searched for. `length` is the archive's length, measured once at the
// start of the walk.
HeaderStep read_header_step(InStream& in, int64_t length, EntryHeader& h);

// A new archive as it is written: its stream, and the newest stamp among the headers written
// to it, which becomes the archive file's own stamp.
struct ArchiveWriter {
  OutStream out;
  Stamp newest_stamp;
};

// Writes marker, h.method and (unless it is 0) the header; advances w.newest_stamp.
void write_header(const EntryHeader& h, ArchiveWriter& w);

// A packed size as a byte count to skip or copy: a negative (damaged) size counts as 0.
inline int64_t body_length(const EntryHeader& h) { return h.packed_size > 0 ? h.packed_size : 0; }

