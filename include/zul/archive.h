// libzul: reading and writing .ZUL archives from C++.
//
// An archive is a sequence of entries, each one file's bytes under a stored name (an 8.3
// upper-case name such as "README.TXT"), with its packed and unpacked sizes, the method it
// is packed by, its modification stamp and a 16-bit checksum of its bytes. This is the core
// the zul program is built on, with nothing of the command line: it prints nothing, never
// ends the program, and keeps no state outside the Reader and Writer records, so that two
// threads can each work on archives of their own at the same time.
//
// Reading:
//
//   zul::Reader r;
//   if (zul::open_reader(r, "src.zul") != zul::Status::ok) ...;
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
// Calls return a Status (close_reader and drop_writer nothing) and throw nothing: running
// out of memory is no_memory.
// Paths are host paths used exactly as given: no case folding, no short names, no drive
// letters or backslashes. The header needs C++17; libzul is linked with -lzul (pkg-config
// zul) or zul::zul (find_package(zul); zul::zul_static for the static library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define ZUL_API __attribute__((visibility("default")))
#else
#define ZUL_API
#endif

namespace zul {

// What a call came to. Each call's comment names the values it returns.
enum class Status : int {
  ok = 0,          // done
  end,             // next_entry: there are no more entries (end marker or end of file)
  cannot_open,     // the archive or file cannot be opened, or the new archive not created
  read_failed,     // reading the archive or a file failed part way (an I/O error)
  not_archive,     // the file does not begin with an entry and holds none further on
  bad_header,      // an entry marker is followed by a method byte of 128 or more, or by the
                   // end of the file: the archive is damaged beyond that point
  newer_method,    // an entry has a method of 8 to 127, written by a newer program
  truncated,       // the archive ends inside the entry's header or packed bytes
  bad_crc,         // the entry unpacked, but its checksum does not match the header's
  bad_data,        // the packed bytes are malformed (a squeezed entry's decoding tree, or a
                   // crunched entry's string table)
  not_current,     // read_entry: the entry is not the one next_entry gave last, or has
                   // been read already
  sink_failed,     // read_entry: the sink returned false
  bad_name,        // add_*: the name is empty, names a directory or drive, or holds a control byte
  out_of_order,    // add_*: the stored name does not sort after the previous entry's
  too_large,       // add_*: the bytes are 2 GiB or more (sizes are signed 32-bit)
  file_changed,    // add_file: the file kept changing while it was packed, or the work file
                   // it was crunched into was changed by another process
  write_failed,    // writing the new archive failed (disk full, I/O error)
  not_open,        // the Reader or Writer is not open (never opened, closed, finished)
  no_memory,       // memory ran out
};

// A short English text for a status ("ok", "bad checksum", ...), never null, never freed.
ZUL_API const char* status_text(Status s);

// The library's version, "major.minor.patch" (the zul program's own).
ZUL_API const char* version();

// Method values: how an entry's bytes are packed. A writer chooses among stored, packed,
// squeezed and crunched, whichever is smallest (stored wins ties).
constexpr int METHOD_STORED = 2;      // the bytes unchanged (an old method 1 reads as 2)
constexpr int METHOD_PACKED = 3;      // run-length packed
constexpr int METHOD_SQUEEZED = 4;    // run-length packed, then Huffman squeezed
constexpr int METHOD_CRUNCHED_OLD = 5;  // 12-bit LZW without run-length packing (read only)
constexpr int METHOD_CRUNCHED = 6;    // run-length packed, then 12-bit LZW crunched
constexpr int METHOD_CRUNCHED_MULT = 7;  // the same with another hash (read only)

// One entry as its header describes it.
struct Entry {
  std::string name;           // stored name: the header's bytes up to their NUL (at most 13),
                              // as they are; a damaged archive may hold any bytes here, so a
                              // caller that makes a file of it must check it first
  int method = 0;             // METHOD_STORED to METHOD_CRUNCHED_MULT
  int32_t packed_size = 0;    // bytes of the body in the archive; a damaged header may hold
                              // a negative size, which counts as 0
  int32_t unpacked_size = 0;  // bytes the body unpacks to, by the header
  uint16_t date = 0;          // modification date, DOS-packed: bits 15-9 year - 1980,
                              // 8-5 month, 4-0 day
  uint16_t time = 0;          // modification time: bits 15-11 hour, 10-5 minute,
                              // 4-0 seconds / 2 (local time)
  uint16_t crc = 0;           // checksum of the unpacked bytes (CRC-16, reflected
                              // polynomial 0xA001, initial value 0)
  int64_t skipped = 0;        // damaged bytes passed over just before this entry (or, with
                              // Status::end, before the end of the file); 0 when none
  int64_t body_offset = 0;    // where the packed bytes begin in the archive file
};

// The reader's state; opaque.
struct ReaderState;

// An archive open for reading. Owns its file and buffers (about 2 MiB once an entry has
// been read); closed by close_reader or when it is destroyed. Movable, not copyable. One
// Reader is used by one thread at a time; different Readers share nothing.
struct ZUL_API Reader {
  Reader();
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  std::unique_ptr<ReaderState> state;  // null while closed
};

// Opens the archive at `path` (a Reader already open is closed first). ok, cannot_open
// (missing, unreadable, a directory), no_memory.
ZUL_API Status open_reader(Reader& r, const std::string& path);

// Reads the next entry's header into `e`, passing over the body of the entry before it
// when that was not read. Returns:
//   ok           `e` describes the entry; its body follows.
//   end          no more entries: the end marker, or the end of the file where the next
//                entry would begin (a file of zero length is an empty archive).
//   not_archive, bad_header, newer_method, read_failed: the walk cannot go on; every later
//                call returns the same status. With newer_method, e.name holds the name.
// Damage is recovered from as zul does: where an entry should begin but does not, the bytes
// are passed over up to the next entry marker followed by a method byte of 0 to 7, and
// e.skipped counts them. Damage before the first entry with no marker after it is
// not_archive; the same damage after an entry ends the walk (end, with e.skipped set).
// A header cut short by the end of the file gives ok, and read_entry then says truncated.
ZUL_API Status next_entry(Reader& r, Entry& e);

// Unpacks the entry that next_entry gave last into `bytes` (replacing what it held), with
// its checksum checked. Returns ok, or:
//   bad_crc      the bytes unpacked in full, but their checksum does not match: they are
//                delivered all the same, for the caller to judge;
//   truncated    the archive ends inside the entry: what could be unpacked is delivered;
//   bad_data     the packed bytes are malformed: what came before the fault is delivered;
//   not_current  `e` is not that entry, or it has been read already (nothing is done);
//   read_failed, not_open, no_memory.
// The size is the body's, whatever the header says: a damaged entry may unpack to more or
// fewer bytes than e.unpacked_size. Afterwards next_entry goes on with the next entry.
ZUL_API Status read_entry(Reader& r, const Entry& e, std::vector<uint8_t>& bytes);

// The same, handing the unpacked bytes to `sink` in blocks of up to 256 KiB as they come
// (`context` is passed through). A sink that returns false gets nothing more, and the call
// then returns sink_failed once the entry has been passed over. The block is valid only
// during the call; a sink must not throw.
using Sink = bool (*)(void* context, const uint8_t* data, size_t size);
ZUL_API Status read_entry(Reader& r, const Entry& e, Sink sink, void* context);

// Closes the archive; the Reader may be opened again. Nothing happens to a closed Reader.
ZUL_API void close_reader(Reader& r);

// The writer's state; opaque.
struct WriterState;

// A new archive being written. The entries go to a new hidden file beside `path`
// (".zul-" and 8 letters or digits, mode 0600), which finish_writer renames over `path`:
// until then whatever stands at `path` is untouched, and a Writer destroyed or dropped
// unfinished removes its file and leaves nothing behind (a process killed meanwhile leaves
// it: libzul installs no signal handlers). Owns its file and buffers: about 1.5 MiB, and
// the crunched form of the largest entry so far, which is measured in memory up to 16 MiB
// and beyond that in a work file beside the archive ("$ZULTEMP.CRN", or a hidden name of
// its own when another program holds that one). Movable, not copyable; one thread at a
// time; different Writers share nothing.
struct ZUL_API Writer {
  Writer();
  ~Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  std::unique_ptr<WriterState> state;  // null while not writing
};

// Starts a new archive to be put at `path` (a Writer still writing is dropped first).
// ok, cannot_open (the directory of `path` cannot take a new file, `path` is a directory,
// or a file there this user may not write), no_memory.
ZUL_API Status create_writer(Writer& w, const std::string& path);

// Adds an entry with `size` bytes from `data` (which may be null when size is 0), stamped
// with `date` and `time` (DOS-packed, see Entry; to_dos_stamp makes them). The bytes are
// packed by the method that makes them smallest, exactly as the zul program packs them.
//
// The stored name is made of `name` the way zul makes one of a file name: cut to 8.3 (the
// part before the first dot to 8 characters, the dot and what follows to 4) and letters a
// to z upper-cased: "readme.text" is stored as "README.TEX", "longfilename" as
// "LONGFILE". Entries must come in ascending order of their stored names, compared byte
// by byte as signed 8-bit values ("A" < "A.C" < "B"; bytes of 0x80 and more sort first).
//
// Returns ok (and, when `added` is given, the entry as written: stored name, method, sizes,
// checksum), or, with nothing written:
//   bad_name      `name` is empty, ".", "..", holds '/', '\' or ':', or a byte below 0x20
//                 or 0x7F;
//   out_of_order  the stored name does not sort after the previous entry's, an equal name
//                 included (an archive holds each name once);
//   too_large     size is 2 GiB or more;
// and write_failed when writing failed (the Writer then only accepts being dropped:
// every later add and finish returns write_failed), not_open, no_memory.
ZUL_API Status add_buffer(Writer& w, const std::string& name, const void* data, size_t size,
                          uint16_t date, uint16_t time, Entry* added = nullptr);

// Adds the file at `path` as an entry stamped with the file's modification time, stored
// under `name` made into a stored name as add_buffer does; an empty `name` takes the last
// component of `path` ("docs/ReadMe.txt" is stored as "README.TXT"). The file is read
// twice (measuring, then writing the smallest form); one that changes in between is packed
// again, up to three times. Returns what add_buffer does, and cannot_open (the file cannot
// be opened, is a directory, or is the new archive itself), read_failed (nothing was
// added), and file_changed (it, or its work file, kept changing: nothing was added).
ZUL_API Status add_file(Writer& w, const std::string& name, const std::string& path,
                        Entry* added = nullptr);

// Ends the archive: writes the end marker, gives the file the stamp of its newest entry
// (1980-01-01 00:00 when there is none), gives it the permission bits of the regular file
// it replaces (and, where allowed, its owner and group; else 0666 less the umask), writes
// it out to the disk and renames it over `path` in one step (a symbolic link at `path` is
// replaced, not followed). ok, or write_failed (the new file is removed and `path` is
// untouched), not_open. The Writer is closed afterwards either way.
ZUL_API Status finish_writer(Writer& w);

// Gives an unfinished archive up: its new file is removed, `path` is untouched. Nothing
// happens to a Writer that is not writing. The destructor does the same.
ZUL_API void drop_writer(Writer& w);

// DOS-packed stamps from and to the time of the C library (local time). Times before 1980
// give 1980-01-01 00:00:00, times after 2107 give 2107-12-31 23:59:58, odd seconds are
// rounded down; false when the local time cannot be formed. from_dos_stamp clamps fields
// out of range (month 13, day 0, ...) and gives -1 when the time cannot be formed.
ZUL_API bool to_dos_stamp(std::time_t when, uint16_t& date, uint16_t& time);
ZUL_API std::time_t from_dos_stamp(uint16_t date, uint16_t time);

}  // namespace zul
