// Buffered binary streams: the only way zul moves bytes in and out of files.
//
// Every byte goes through a large buffer; the per-byte routines are inline and touch the OS
// only when the buffer runs dry or fills up (refill and flush are out of line and cold).
// Errors are sticky: a failed write marks the stream `failed` and is counted for the thread
// that made it (failed_writes_here); the caller turns that into the end of the run. A failed read
// reads as the end of the file and marks the stream `error` for good: a reader that meets an
// end asks whether it was one.
//
//   InStream in;  if (open_read(in, "SRC.ZUL")) { int c = get_byte(in); ... close_in(in); }
//   OutStream out; if (create_file(out, "X.$$$")) { put_byte(out, 0x1A); ... close_out(out); }
//
// A stream with fd -1 is a memory stream (tests, benchmarks, libzul): an InStream over a
// byte span, an OutStream appending to a std::vector or handing its blocks to a callback.
//
// A stream belongs to one thread at a time. What streams share across the process (spare
// buffers, the chain of open streams, temporary names, the umask) may be used by several
// threads at once: worker threads, and libzul's Readers and Writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/names.h"
#include "host/work_sum.h"

// 256 KiB: large enough that a system call moves a quarter of a megabyte, small enough that
// the buffer is still in the core's cache (1 MiB of L2 here) when write() copies it out.
// Packing holds one input block, its NCR form (up to twice as large) and the output buffer:
// 256 + 512 + 256 KiB at this size, 4 MiB at 1 MiB, where the kernel's copies then read from
// memory. Measured on a 1 GB file: `zul a` spends 0.8 s in the kernel at 128 or 256 KiB,
// 2.0 s at 512 KiB and 2.6 s at 1 MiB; `zul x` 0.3 s against 0.6 to 0.9 s (stored: 0.3 s
// against 1.8 s). Below 256 KiB nothing more is gained, and 2,000 small files take the same
// time at every size.
constexpr size_t STREAM_BUFFER_SIZE = 256 * 1024;

struct WorkerPool;  // host/workers.h

// What a file was at one moment: its identity, its length and the times of its last change
// of content (mtime) and of its inode (ctime), to the nanosecond. Every write moves mtime
// and ctime, so equal facts before and after a read mean that no write came between.
struct FileFacts {
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
};
inline bool same_facts(const FileFacts& a, const FileFacts& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns;
}

// Tests only: the reads of a stream's file at or past `from` fail (EIO) or, without `error`,
// find the end there (a file cut at `from`), whichever way they are made (the stream's refill,
// read_at on any thread).
struct ReadFault {
  int64_t from = 0;
  bool error = true;
};

struct InStream {
  int fd = -1;
  uint8_t* buf = nullptr;      // owned buffer (null for a memory stream)
  const uint8_t* next = nullptr;  // next byte to deliver
  const uint8_t* end = nullptr;   // end of the valid bytes in the buffer
  int64_t end_pos = 0;         // file offset of `end`
  bool eof = false;            // the OS reported the end (or an error)
  bool error = false;          // a read failed: what follows is missing, not absent
  // The file must be read to the length it had at the open (an archive): an end before it
  // means the file was cut, or a read gave up, while zul read it, and counts as `error`.
  bool whole = false;
  bool pushed = false;         // the byte before `next` was pushed back by unget_byte
  bool open = false;
  bool positional = false;     // reads at end_pos (pread): the descriptor's offset never moves
  const uint8_t* mem = nullptr;  // start of the span of a memory stream
  // What the open file was when open_read_path opened it (the fstat that refused a
  // directory): its identity never changes, and its stamp is the one it had when zul
  // opened it. Saves the fstat per question that packing a small file asked a dozen times.
  bool facts_known = false;
  uint64_t device = 0, inode = 0;
  int64_t mtime = 0;         // seconds since the epoch
  int64_t size_at_open = 0;  // its length then
  FileFacts facts_at_open;   // all of them, to tell whether the file changed since
  const ReadFault* fault = nullptr;  // tests: reads that fail or end early
  // A regular file, whose offset can always be set: a seek outside the buffer moves it only
  // when the next read needs it (most seeks back to a small file's start are followed by
  // no read at all: its packed forms were made from the bytes read once).
  bool regular = false;
  bool seek_pending = false;  // the descriptor's offset is still to be moved to end_pos
  bool sought = false;        // in_seek was called since the open
  // Read in order only (a pipe, a caller's descriptor or read callback): a seek forward
  // reads and drops the bytes between, one back past the buffer's start fails (`error`).
  bool sequential = false;
  // A callback source (fd -1, no span): each refill asks it for up to n bytes; it returns
  // how many it gave, 0 at the end, or a negative count on failure (errno telling why).
  int64_t (*pull)(void* context, void* buf, size_t n) = nullptr;
  void* pull_context = nullptr;
  int read_errno = 0;         // the errno of the read that failed (EIO when it gave none)
  // While set: told after every read from the file (a block or a kernel copy, never a byte),
  // on the reading thread, with end_pos moved past what was read. The progress of a long
  // pass over an archive's entry watches the stream so.
  void (*on_read)(void* context, const InStream& s) = nullptr;
  void* read_context = nullptr;
};

struct OutStream {
  int fd = -1;
  uint8_t* buf = nullptr;
  uint8_t* next = nullptr;     // next free byte
  uint8_t* end = nullptr;      // end of the buffer
  int64_t buf_pos = 0;         // file offset of buf[0]
  bool failed = false;         // a write failed; nothing more reaches the file
  bool open = false;
  std::vector<uint8_t>* sink = nullptr;  // memory stream target when fd is -1
  // Callback stream (fd -1, no sink): each flushed block goes to drain, which returns false
  // when it could not take it (the stream then fails like a failed write).
  bool (*drain)(void* context, const uint8_t* data, size_t size) = nullptr;
  void* drain_context = nullptr;
  size_t sink_limit = SIZE_MAX;          // a memory stream that would pass it fails instead
  OutStream* link = nullptr;   // chain of open file streams, flushed by close_all_streams
  int thread = 0;              // the thread that opened it (close_all_streams closes its own)
  // start_write_behind: the file's bytes up to here have been handed to the disk already
  // (by `behind`'s thread when it has one).
  bool write_behind = false;
  int64_t handed_to_disk = 0;
  WorkerPool* behind = nullptr;
  // A file that is read back (a work file): every block written to it is summed here.
  WorkSum* sum = nullptr;
  int write_errno = 0;         // the errno of the write that failed
};

// Refill after the buffer ran dry: returns the next byte or -1.
[[gnu::cold, gnu::noinline]] int in_refill(InStream& s);
// Write out the buffer; on failure marks the stream and counts it (failed_writes_here).
[[gnu::noinline]] void out_flush(OutStream& s);

inline int get_byte(InStream& s) {
  s.pushed = false;
  if (s.next < s.end) [[likely]] return *s.next++;
  return in_refill(s);
}

// Pushes back the byte just read by get_byte (only that one; a -1 pushes back nothing).
inline void unget_byte(InStream& s, int c) {
  if (c >= 0) {
    --s.next;
    s.pushed = true;
  }
}

inline void put_byte(OutStream& s, int byte) {
  if (s.next == s.end) [[unlikely]] out_flush(s);
  *s.next++ = static_cast<uint8_t>(byte);
}

// Reading in blocks: makes at least one byte available unless at the end; returns the count
// of bytes now available at s.next (0 at the end). The caller advances s.next itself.
size_t in_available(InStream& s);
// Reads up to n bytes into dst; returns the count read (short only at the end of the file).
size_t read_block(InStream& s, void* dst, size_t n);
void write_block(OutStream& s, const void* src, size_t n);
// Copies up to `count` bytes from in to out; returns the count copied (short only at the end
// of the input). Large copies between files go through the kernel (copy_file_range), in steps
// of COPY_STEP while the input's on_read watches it.
constexpr int64_t COPY_STEP = 16 << 20;
int64_t copy_bytes(InStream& in, OutStream& out, int64_t count);

// True while the file holds bytes after the read position; a pushed-back byte is not counted.
bool bytes_remain(InStream& s);
int64_t in_tell(const InStream& s);
void in_seek(InStream& s, int64_t pos);  // absolute; a position past the end reads as the end
inline void in_skip(InStream& s, int64_t n) {
  if (n <= 0) return;  // never backwards
  if (n <= s.end - s.next) {
    s.next += n;
    s.pushed = false;
    return;
  }
  in_seek(s, in_tell(s) + n);
}
// Length of the file (or memory span). A sequential stream knows it only once its end was
// met: INT64_MAX until then.
int64_t in_size(InStream& s);
// The file's length when open_read_path opened it (in_size for other streams).
int64_t in_size_at_open(InStream& s);
// The file's length as the reading begins: the open's, for a file read from its start
// since it was opened; asked anew once the stream went back (a file read again).
int64_t in_size_as_read(InStream& s);
// Up to n bytes of the file from `pos` into dst, leaving the stream as it is (its buffer,
// position and marks): any thread may read a file this way beside the one reading the
// stream. Short at the end of the file, on an error (`failed` then set, when given), or for
// a stream that has no positions (a pipe).
size_t read_at(const InStream& s, int64_t pos, void* dst, size_t n, bool* failed = nullptr);
// The facts of the file a stream reads, as it is now (fstat) and as open_read_path found
// it; false for a memory stream, or when the file cannot be asked.
bool in_facts(const InStream& s, FileFacts& f);
bool in_facts_at_open(const InStream& s, FileFacts& f);
// The facts of the file a host path names now (links followed); false when it names none.
bool path_facts(const std::string& host_path, FileFacts& f);

int64_t out_tell(const OutStream& s);
void out_seek(OutStream& s, int64_t pos);  // flushes, then moves the write position
// Cuts the file at the write position: what an abandoned write left beyond it goes.
void out_truncate(OutStream& s);

// Opening. Names are resolved as host/names.h describes (case, short names, `\`, drives).
bool open_read(InStream& s, const std::string& name);
// open_read, telling the host path it opened.
bool open_read_named(InStream& s, const std::string& name, std::string& host_path);
// Opens exactly this host path for reading (no name resolution); false for a directory.
bool open_read_path(InStream& s, const std::string& host_path);
// A second reader of the file `of` reads, independent of it: its own descriptor, buffer and
// position (it reads with pread), so that another thread may read the file beside `of`.
// It starts at the beginning of the file. False for a stream that is no regular file (a pipe
// has no positions to read at).
bool open_reader_beside(InStream& s, const InStream& of);
// Creates or empties a file for writing; an existing file the name resolves to is reused.
bool create_file(OutStream& s, const std::string& name);
// Starts a stream on a file descriptor opened for writing (host/work_file.cpp); the stream
// owns it and closes it.
void open_fd_out(OutStream& s, int fd);
// Creates a file under exactly this host path (no name resolution) with `mode` (under the
// umask), exclusively and never through a symbolic link, and registers it as unfinished
// (host/cleanup.h; `slot` is for finish_tracked) with no moment between for a signal.
// Whatever stands under the name (a file or link left by a zul that was killed) is removed
// first, so the caller must hold the lock that makes the name its own (host/lock.h). A
// directory there makes it fail.
bool create_new_file(OutStream& s, const std::string& host_path, unsigned mode, int& slot);
// Gives `to` the permission bits, the group (where the user may set it) and, running as
// root, the owner of the file `from` reads. What cannot be set stays as it was.
void copy_owner_and_mode(const InStream& from, OutStream& to);

// Writing an extracted file in place of whatever stands at its name, never through it: the
// bytes go to a new hidden file beside the name (mode 0600 while written) that
// install_replacement renames over the name once complete. A symbolic link at the name is
// replaced, not followed; a stop part way leaves the old file whole and removes the new one.
//
//   ExtractTarget t = resolve_for_extract(name);   // host/names.h
//   Replacement r;
//   if (create_replacement(out, r, t)) { ...write..., write_file_stamp(out, ...);
//     install_replacement(out, r); }

// The new file's name: REPLACEMENT_PREFIX and REPLACEMENT_LETTERS of a to z and 0 to 9.
// It is locked (flock) while it is written, so that remove_stale_replacements
// (host/leftovers.h) takes only one that a killed zul left.
constexpr const char* REPLACEMENT_PREFIX = ".zul-";
constexpr size_t REPLACEMENT_LETTERS = 8;
// A hidden name beside a file, unlikely to be taken: `prefix` and REPLACEMENT_LETTERS
// characters of 36 kinds (about 2.8e12 names) from a splitmix64 sequence seeded by the time
// and process id. Whoever uses it never goes over a name that is taken (O_EXCL, linkat or a
// rename that does not replace).
std::string hidden_name(const char* prefix);
struct Replacement {
  std::string temp_path;  // the new file: ".zul-" and 8 letters or digits, beside `path`
  std::string path;       // the host path it goes to
  int slot = -1;          // its entry among the unfinished files (host/cleanup.h)
  bool over_file = false; // it replaces a regular file, whose owner, mode and group it read
  uint32_t mode = 0, owner = 0, group = 0;
};
// Sets `r` up for `target` (its path; the owner, mode and group of a regular file there); false
// when the target is a directory or a file this user may not write: a read-only file is never
// replaced. create_replacement and an unnamed file that meets a name taken both start so.
bool aim_replacement(Replacement& r, const ExtractTarget& target);
// False when no new file can be made there, when the target is a directory, or when it is
// a file this user may not write (a read-only file is not replaced).
bool create_replacement(OutStream& s, Replacement& r, const ExtractTarget& target);
// Closes the stream, gives the file the permission bits (and, where allowed, the group) of
// the regular file of this user it replaces, or the mode a new file gets under the umask
// (over another user's file too: its owner, group and mode never pass to these bytes), and
// renames it over the target; the stamp set on the stream stays. False, with the new file
// removed, when a write, the close or the rename fails.
bool install_replacement(OutStream& s, Replacement& r);
// Gives the replacement up: closes the stream and removes the new file; the target stays.
void abandon_replacement(OutStream& s, Replacement& r);
// Opens for reading the file that an OutStream has written (after flushing it), from its start.
bool reopen_for_reading(InStream& in, OutStream& out);
void close_in(InStream& s);
// Flushes and closes; returns false when any write failed.
bool close_out(OutStream& s);
// Commits written data to the disk (flush and fsync); false on failure.
bool sync_out(OutStream& s);
// For a file that sync_out will make durable: while it is written, every WRITE_BEHIND_STEP
// of it is handed to the disk at once (without waiting), so that the final sync waits only
// for the last stretch. Where the system offers no such call, nothing changes. Handing a
// stretch over still allocates its blocks in the calling thread (a millisecond or two per
// step on ext4): `on_a_thread` gives that to a thread of the stream's own, which sync_out
// and close_out wait for.
constexpr int64_t WRITE_BEHIND_STEP = 8 << 20;
void start_write_behind(OutStream& s, bool on_a_thread = false);

// The device and inode of an open file stream (false for memory streams).
bool in_identity(const InStream& s, uint64_t& device, uint64_t& inode);
bool out_identity(const OutStream& s, uint64_t& device, uint64_t& inode);

// A sequential stream reading the caller's descriptor `fd` from its current offset, through
// a duplicate the stream owns (the caller keeps and closes `fd`). Positions count from where
// the reading began. False, with errno set, when the descriptor cannot be duplicated.
bool open_fd_in(InStream& s, int fd);
// A sequential stream whose bytes come from `pull` (see InStream::pull).
void open_pull_in(InStream& s, int64_t (*pull)(void* context, void* buf, size_t n), void* context);
// A stream writing to the caller's descriptor `fd` from its current offset, through a
// duplicate the stream owns. `seekable` tells whether out_seek and out_truncate work there
// (a regular file whose offset could be read, not opened to append: positions are then the
// file's own), else the bytes may only go out in order (a pipe, a socket). False, with errno set, when the
// descriptor cannot be duplicated.
bool open_fd_out_dup(OutStream& s, int fd, bool& seekable);

// Memory streams.
void open_memory_in(InStream& s, const void* data, size_t n);
void open_memory_out(OutStream& s, std::vector<uint8_t>& sink);
// A stream that hands each buffer-full to `drain` (and what is left at the flush or close).
void open_callback_out(OutStream& s, bool (*drain)(void* context, const uint8_t* data, size_t size),
                       void* context);
// A memory stream that takes at most `limit` bytes: a write that would pass it marks the
// stream failed (not counted as a failed file write) and nothing more reaches the sink.
void open_memory_out(OutStream& s, std::vector<uint8_t>& sink, size_t limit);
// Standard output as a binary stream (command P); flush stdio before and after use.
void open_stdout(OutStream& s);
// True when standard output is a terminal (notes are then flushed as they are printed).
bool stdout_is_terminal();
// True when the error stream is a terminal.
bool stderr_is_terminal();

// Flushes and closes every open file stream the calling thread opened (the fatal exit path:
// a worker thread's streams are its own, and the files they write are removed as unfinished).
void close_all_streams();
// How many writes to file streams failed on the calling thread so far (each also marked its
// stream `failed`). Nothing here ends the run: the caller asks, and the driver's thread
// ends it ("Write fail (disk full?)") at its next message, entry or exit.
int failed_writes_here();
