// Buffered streams over POSIX file descriptors (see stream.h for the contract).
#include "host/stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/cleanup.h"
#include "host/names.h"
#include "host/workers.h"

namespace {

// Every open file OutStream, for close_all_streams; worker threads open and close streams too.
OutStream* open_outs = nullptr;
std::mutex open_outs_lock;
// The file-stream writes that failed on this thread: the status its caller turns into the
// end of the run (the driver's thread), or that a worker reports with its result.
thread_local int failed_writes = 0;

// A small number per thread, 1 for the first to ask.
int thread_tag() {
  static std::atomic<int> next{1};
  thread_local const int tag = next++;
  return tag;
}

void link_out(OutStream& s) {
  s.thread = thread_tag();
  std::lock_guard<std::mutex> hold(open_outs_lock);
  s.link = open_outs;
  open_outs = &s;
}

void unlink_out(OutStream& s) {
  std::lock_guard<std::mutex> hold(open_outs_lock);
  for (OutStream** p = &open_outs; *p; p = &(*p)->link)
    if (*p == &s) {
      *p = s.link;
      break;
    }
  s.link = nullptr;
}

// Buffers of closed streams are kept for the next ones: a fresh buffer costs a page fault per
// 4 KiB page when first filled (256 of them at 1 MiB, which added up to a third of `zul a`
// on 2,000 small files). Each thread keeps its own.
constexpr int SPARE_BUFFERS = 6;
struct SpareBuffers {
  uint8_t* buffers[SPARE_BUFFERS] = {};
  int count = 0;
  ~SpareBuffers() {
    for (int k = 0; k < count; ++k) std::free(buffers[k]);
  }
};
thread_local SpareBuffers spares;

uint8_t* new_buffer() {
  if (spares.count > 0) return spares.buffers[--spares.count];
  return static_cast<uint8_t*>(std::malloc(STREAM_BUFFER_SIZE));
}

void free_buffer(uint8_t* b) {
  if (!b) return;
  if (spares.count < SPARE_BUFFERS)
    spares.buffers[spares.count++] = b;
  else
    std::free(b);
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void start_in(InStream& s, int fd) {
  s = InStream{};
  s.fd = fd;
  s.buf = new_buffer();
  s.next = s.end = s.buf;
  s.open = true;
}

void start_out(OutStream& s, int fd) {
  s = OutStream{};
  s.fd = fd;
  s.buf = new_buffer();
  s.next = s.buf;
  s.end = s.buf + STREAM_BUFFER_SIZE;
  s.open = true;
  link_out(s);
}

// Tests' read faults (ReadFault): a read from `pos` fails or finds the end; a read that
// reaches past the fault's place is cut there. (A stream read with read() has moved its
// offset by the whole count; the reads after a cut are faulted from end_pos on, whatever
// the offset says.)
bool faulted(const InStream& s, int64_t pos) { return pos >= s.fault->from; }
ssize_t fault_result(const InStream& s) {
  if (!s.fault->error) return 0;
  errno = EIO;
  return -1;
}
ssize_t fault_cut(const InStream& s, int64_t pos, ssize_t r) {
  return pos + r > s.fault->from ? static_cast<ssize_t>(s.fault->from - pos) : r;
}

// One call of a stream's read callback: never more than asked (a callback that claims more
// has failed), errno cleared first so that a failure without one reads as EIO.
ssize_t pull_some(InStream& s, void* dst, size_t n) {
  errno = 0;
  const int64_t r = s.pull(s.pull_context, dst, n);
  if (r < 0 || static_cast<uint64_t>(r) > n) {
    if (errno == 0 || r >= 0) errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(r);
}

// Moves a regular file's offset where in_seek left the stream (it cannot fail there). A
// pending seek cleared eof, so eof after this is the stream's own or the seek's failure.
inline void settle_seek(InStream& s) {
  if (!s.seek_pending) return;
  s.seek_pending = false;
  if (::lseek(s.fd, static_cast<off_t>(s.end_pos), SEEK_SET) < 0) s.eof = s.error = true;
}

// Reads more bytes into the buffer, keeping the unread ones (and the byte before them, so a
// pushed-back byte survives). Returns false when nothing more could be read.
// An end of a stream that must be read whole, before the length its file had at the open.
bool ended_short(const InStream& s) { return s.whole && s.facts_known && s.end_pos < s.size_at_open; }

bool fill(InStream& s) {
  if (s.fd < 0 && !s.pull) return false;
  settle_seek(s);
  if (s.eof) return false;
  size_t keep_from = (s.next > s.buf) ? static_cast<size_t>(s.next - s.buf) - 1 : 0;
  size_t kept = static_cast<size_t>(s.end - s.buf) - keep_from;
  if (keep_from > 0) std::memmove(s.buf, s.buf + keep_from, kept);
  size_t next_off = static_cast<size_t>(s.next - s.buf) - keep_from;
  for (;;) {
    ssize_t r = s.fault && faulted(s, s.end_pos)
                    ? fault_result(s)
                : s.pull       ? pull_some(s, s.buf + kept, STREAM_BUFFER_SIZE - kept)
                : s.positional ? ::pread(s.fd, s.buf + kept, STREAM_BUFFER_SIZE - kept, s.end_pos)
                               : ::read(s.fd, s.buf + kept, STREAM_BUFFER_SIZE - kept);
    if (r > 0 && s.fault) r = fault_cut(s, s.end_pos, r);
    if (r < 0 && errno == EINTR && !s.pull) continue;
    if (r < 0) s.read_errno = errno != 0 ? errno : EIO;
    s.next = s.buf + next_off;
    if (r <= 0) {
      s.end = s.buf + kept;
      s.eof = true;
      s.error = s.error || r < 0 || ended_short(s);  // an end met after a failure does not undo it
      return false;
    }
    s.end = s.buf + kept + r;
    s.end_pos += r;
    if (s.on_read) s.on_read(s.read_context, s);
    return true;
  }
}

// A read of at least this much, with nothing left in the buffer, goes straight to the
// caller's memory: the pieces that large entries are read in (192 to 512 KiB) were copied
// twice, and the copy out of the buffer was a third of `zul t`'s main thread on a 500 MiB
// entry.
constexpr size_t DIRECT_READ_MIN = STREAM_BUFFER_SIZE / 4;

// Reads up to n bytes into dst past the empty buffer, adding the count to `done`; false at
// the end of the file (or an error), as fill() marks it.
bool read_direct(InStream& s, uint8_t* dst, size_t n, size_t& done) {
  settle_seek(s);
  if (s.eof) return false;
  for (;;) {
    ssize_t r = s.fault && faulted(s, s.end_pos) ? fault_result(s)
                : s.pull                             ? pull_some(s, dst, n)
                : s.positional                       ? ::pread(s.fd, dst, n, s.end_pos)
                                                     : ::read(s.fd, dst, n);
    if (r > 0 && s.fault) r = fault_cut(s, s.end_pos, r);
    if (r < 0 && errno == EINTR && !s.pull) continue;
    if (r < 0) s.read_errno = errno != 0 ? errno : EIO;
    s.next = s.end = s.buf;  // nothing buffered, and no byte before `next` to push back
    if (r <= 0) {
      s.eof = true;
      s.error = s.error || r < 0 || ended_short(s);
      return false;
    }
    s.end_pos += r;
    done += static_cast<size_t>(r);
    if (s.on_read) s.on_read(s.read_context, s);
    return true;
  }
}

}  // namespace

int in_refill(InStream& s) {
  while (s.next >= s.end)
    if (!fill(s)) return -1;
  return *s.next++;
}

size_t in_available(InStream& s) {
  if (s.next >= s.end) fill(s);
  return static_cast<size_t>(s.end - s.next);
}

size_t read_block(InStream& s, void* dst, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  size_t done = 0;
  s.pushed = false;
  while (done < n) {
    // A large read takes what the buffer holds, then the rest straight from the file, so
    // that the reads after it start on an empty buffer.
    if (s.next >= s.end && n >= DIRECT_READ_MIN && (s.fd >= 0 || s.pull)) {
      if (!read_direct(s, d + done, n - done, done)) break;
      continue;
    }
    size_t have = in_available(s);
    if (have == 0) break;
    size_t take = have < n - done ? have : n - done;
    std::memcpy(d + done, s.next, take);
    s.next += take;
    done += take;
  }
  return done;
}

bool bytes_remain(InStream& s) {
  size_t pushed = s.pushed ? 1 : 0;
  while (static_cast<size_t>(s.end - s.next) <= pushed)
    if (!fill(s)) return false;
  return true;
}

int64_t in_tell(const InStream& s) { return s.end_pos - (s.end - s.next); }

void in_seek(InStream& s, int64_t pos) {
  if (pos < 0) pos = 0;
  s.sought = true;
  s.pushed = false;
  if (s.fd < 0 && !s.pull) {
    int64_t size = s.end_pos;
    s.next = s.mem + (pos < size ? pos : size);
    return;
  }
  // Within the buffer: just move the read pointer.
  int64_t start_pos = s.end_pos - (s.end - s.buf);
  if (pos >= start_pos && pos <= s.end_pos) {
    s.next = s.buf + (pos - start_pos);
    return;
  }
  if (s.sequential) {
    if (pos < start_pos) {  // gone: what the caller asks for cannot be read again
      s.next = s.end;
      s.eof = s.error = true;
      s.read_errno = ESPIPE;
      return;
    }
    // Forward: refill and drop until the buffer reaches `pos` (or the data ends before it:
    // the stream then stands at its end, which in_tell tells).
    while (s.end_pos < pos) {
      s.next = s.end;
      if (!fill(s)) return;
    }
    s.next = s.end - (s.end_pos - pos);
    return;
  }
  s.next = s.end = s.buf;
  if (s.positional || s.regular) {  // the next read starts there
    s.end_pos = pos;
    s.eof = false;
    s.seek_pending = !s.positional;
    return;
  }
  off_t r = ::lseek(s.fd, static_cast<off_t>(pos), SEEK_SET);
  s.end_pos = r < 0 ? in_tell(s) : pos;
  s.eof = r < 0;
}

size_t read_at(const InStream& s, int64_t pos, void* dst, size_t n, bool* failed) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (failed) *failed = false;
  if (pos < 0) return 0;
  if (s.fd < 0) {  // a memory stream: its span is end_pos long
    if (!s.mem || pos >= s.end_pos) return 0;
    const size_t have = static_cast<size_t>(s.end_pos - pos);
    const size_t take = have < n ? have : n;
    std::memcpy(d, s.mem + pos, take);
    return take;
  }
  size_t done = 0;
  while (done < n) {
    const off_t at = static_cast<off_t>(pos) + static_cast<off_t>(done);
    ssize_t r = s.fault && faulted(s, at) ? fault_result(s) : ::pread(s.fd, d + done, n - done, at);
    if (r > 0 && s.fault) r = fault_cut(s, at, r);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && failed) *failed = true;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

namespace {

FileFacts facts_of(const struct stat& st) {
  FileFacts f;
  f.device = static_cast<uint64_t>(st.st_dev);
  f.inode = static_cast<uint64_t>(st.st_ino);
  f.size = static_cast<int64_t>(st.st_size);
  f.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  f.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return f;
}

}  // namespace

bool in_facts(const InStream& s, FileFacts& f) {
  struct stat st;
  if (s.fd < 0 || ::fstat(s.fd, &st) != 0) return false;
  f = facts_of(st);
  return true;
}

bool path_facts(const std::string& host_path, FileFacts& f) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0) return false;
  f = facts_of(st);
  return true;
}

bool in_facts_at_open(const InStream& s, FileFacts& f) {
  if (!s.facts_known) return in_facts(s, f);
  f = s.facts_at_open;
  return true;
}

int64_t in_size(InStream& s) {
  if (s.sequential) return s.eof ? s.end_pos : INT64_MAX;
  if (s.fd < 0) return s.end_pos;
  struct stat st;
  if (::fstat(s.fd, &st) != 0) return 0;
  return st.st_size;
}

int64_t in_size_at_open(InStream& s) { return s.facts_known ? s.size_at_open : in_size(s); }

int64_t in_size_as_read(InStream& s) { return s.sought ? in_size(s) : in_size_at_open(s); }

namespace {

// The written stretch past what was handed to the disk, once it is a step long, is started
// on its way: the write-back runs beside the packing instead of all in the final sync.
void hand_to_disk(OutStream& s, int64_t written_to) {
#if defined(SYNC_FILE_RANGE_WRITE)
  if (written_to - s.handed_to_disk < WRITE_BEHIND_STEP) return;
  if (written_to > s.handed_to_disk) {
    const int fd = s.fd;
    const off_t from = s.handed_to_disk, length = written_to - s.handed_to_disk;
    auto hand = [fd, from, length] { ::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE); };
    if (s.behind) {
      submit(*s.behind, hand);
    } else {
      hand();
    }
  }
  s.handed_to_disk = written_to;
#else
  (void)s;
  (void)written_to;
#endif
}

}  // namespace

void start_write_behind(OutStream& s, bool on_a_thread) {
  s.write_behind = s.fd >= 0;
  s.handed_to_disk = 0;
#if defined(SYNC_FILE_RANGE_WRITE)
  if (s.write_behind && on_a_thread && !s.behind) {
    s.behind = new WorkerPool;
    start_workers(*s.behind, 1);
  }
#else
  (void)on_a_thread;
#endif
}

namespace {

// Lets the thread hand over the stretches still queued, then ends it: before the descriptor
// is synced or closed, never after.
void end_write_behind(OutStream& s) {
  if (!s.behind) return;
  stop_workers(*s.behind);
  delete s.behind;
  s.behind = nullptr;
}

}  // namespace

void out_flush(OutStream& s) {
  size_t n = static_cast<size_t>(s.next - s.buf);
  s.next = s.buf;
  if (n == 0) return;
  s.buf_pos += n;
  if (s.failed) return;
  if (s.fd < 0) {
    if (s.sink && n > s.sink_limit - s.sink->size())
      s.failed = true;
    else if (s.sink)
      s.sink->insert(s.sink->end(), s.buf, s.buf + n);
    if (s.drain && !s.drain(s.drain_context, s.buf, n)) s.failed = true;
    return;
  }
  if (s.sum) work_sum_add(*s.sum, s.buf_pos - static_cast<int64_t>(n), s.buf, n);
  if (!write_all(s.fd, s.buf, n)) {
    s.failed = true;
    s.write_errno = errno;
    ++failed_writes;
  } else if (s.write_behind) {
    hand_to_disk(s, s.buf_pos);
  }
}

void write_block(OutStream& s, const void* src, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(src);
  // A block as large as the buffer goes straight to the file once the buffer is empty.
  if (s.fd >= 0 && n >= STREAM_BUFFER_SIZE) {
    size_t room = static_cast<size_t>(s.end - s.next);
    if (s.next != s.buf) {
      std::memcpy(s.next, p, room);
      s.next = s.end;
      p += room;
      n -= room;
      out_flush(s);
    }
    size_t direct = n - n % STREAM_BUFFER_SIZE;
    if (s.sum) work_sum_add(*s.sum, s.buf_pos, p, direct);
    if (!s.failed && !write_all(s.fd, p, direct)) {
      s.failed = true;
      s.write_errno = errno;
      ++failed_writes;
    }
    s.buf_pos += direct;
    if (!s.failed && s.write_behind) hand_to_disk(s, s.buf_pos);
    p += direct;
    n -= direct;
  }
  while (n > 0) {
    if (s.next == s.end) out_flush(s);
    size_t room = static_cast<size_t>(s.end - s.next);
    size_t take = room < n ? room : n;
    std::memcpy(s.next, p, take);
    s.next += take;
    p += take;
    n -= take;
  }
}

int64_t copy_bytes(InStream& in, OutStream& out, int64_t count) {
  int64_t done = 0;
  in.pushed = false;
  // What the input has buffered goes through the output buffer.
  while (done < count && in.next < in.end) {
    size_t have = static_cast<size_t>(in.end - in.next);
    size_t take = static_cast<int64_t>(have) < count - done ? have : static_cast<size_t>(count - done);
    write_block(out, in.next, take);
    in.next += take;
    done += static_cast<int64_t>(take);
  }
  // A summed output sees every byte: the kernel's copy would pass it by.
  if (done < count && in.fd >= 0 && !in.positional && out.fd >= 0 && !out.failed && !out.sum &&
      count - done >= 65536) {
    out_flush(out);
    settle_seek(in);
    // Both descriptors stand at the streams' positions now: the kernel copies the rest.
    while (done < count && !out.failed && !in.eof) {
      const int64_t step = in.on_read && count - done > COPY_STEP ? COPY_STEP : count - done;
      ssize_t r = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<size_t>(step), 0);
      if (r < 0 && errno == EINTR) continue;
      // EIO may be either side's: the copy in user space below tells a read from a write.
      if (r < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        out.failed = true;
        ++failed_writes;
        break;
      }
      if (r <= 0) break;  // the end of the input, or no kernel copy here: finish in user space
      // Start writing the copied range to the disk now, so that the fsync before the new
      // archive replaces the old one finds little left to do.
      ::sync_file_range(out.fd, out.buf_pos, r, SYNC_FILE_RANGE_WRITE);
      in.end_pos += r;
      out.buf_pos += r;
      done += r;
      if (in.on_read) in.on_read(in.read_context, in);
    }
    in.next = in.end = in.buf;
  }
  while (done < count) {
    size_t have = in_available(in);
    if (have == 0) break;
    size_t take = static_cast<int64_t>(have) < count - done ? have : static_cast<size_t>(count - done);
    write_block(out, in.next, take);
    in.next += take;
    done += static_cast<int64_t>(take);
  }
  return done;
}

int64_t out_tell(const OutStream& s) { return s.buf_pos + (s.next - s.buf); }

void out_seek(OutStream& s, int64_t pos) {
  out_flush(s);
  s.buf_pos = pos;
  if (s.fd < 0) return;  // memory streams only append
  if (::lseek(s.fd, static_cast<off_t>(pos), SEEK_SET) < 0 && !s.failed) {
    s.failed = true;
    ++failed_writes;
  }
}

bool open_read(InStream& s, const std::string& name) {
  std::string path;
  return open_read_named(s, name, path);
}

bool open_read_named(InStream& s, const std::string& name, std::string& host_path) {
  // The name as typed first: opened, it is what resolving would have found, one lstat
  // sooner. Any failure goes the long way (another case, a short name, or the same failure).
  const std::string typed = path_as_typed(name);
  if (!typed.empty() && open_read_path(s, typed)) {
    host_path = typed;
    return true;
  }
  return resolve_existing(name, host_path) && open_read_path(s, host_path);
}

bool open_read_path(InStream& s, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  start_in(s, fd);
  s.facts_known = true;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.mtime = static_cast<int64_t>(st.st_mtime);
  s.size_at_open = static_cast<int64_t>(st.st_size);
  s.facts_at_open = facts_of(st);
  s.regular = S_ISREG(st.st_mode);
  return true;
}

bool create_file(OutStream& s, const std::string& name) {
  std::string path = resolve_for_create(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  note_created_file(path);
  start_out(s, fd);
  return true;
}

void open_fd_out(OutStream& s, int fd) { start_out(s, fd); }

bool open_fd_in(InStream& s, int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // above the standard streams
  if (own < 0) return false;
  start_in(s, own);
  s.sequential = true;
  return true;
}

void open_pull_in(InStream& s, int64_t (*pull)(void* context, void* buf, size_t n), void* context) {
  s = InStream{};
  s.buf = new_buffer();
  s.next = s.end = s.buf;
  s.pull = pull;
  s.pull_context = context;
  s.sequential = true;
  s.open = true;
}

bool open_fd_out_dup(OutStream& s, int fd, bool& seekable) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return false;
  struct stat st;
  const off_t at = ::lseek(own, 0, SEEK_CUR);
  // Opened to append, every write goes to the end whatever the offset: in order only.
  const int flags = ::fcntl(own, F_GETFL);
  seekable = at >= 0 && flags >= 0 && !(flags & O_APPEND) && ::fstat(own, &st) == 0 &&
             S_ISREG(st.st_mode);
  start_out(s, own);
  if (seekable) s.buf_pos = static_cast<int64_t>(at);
  return true;
}

bool open_reader_beside(InStream& s, const InStream& of) {
  struct stat st;
  if (!of.open || of.fd < 0 || ::fstat(of.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A duplicate shares the file offset with `of`; pread neither uses nor moves it.
  int fd = ::fcntl(of.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  start_in(s, fd);
  s.positional = true;
  return true;
}

void out_truncate(OutStream& s) {
  out_flush(s);
  const int64_t pos = s.buf_pos;
  if (s.fd < 0) {
    if (s.sink && static_cast<int64_t>(s.sink->size()) > pos) s.sink->resize(static_cast<size_t>(pos));
    return;
  }
  if (!s.failed && ::ftruncate(s.fd, static_cast<off_t>(pos)) != 0) {
    s.failed = true;
    ++failed_writes;
  }
}

bool create_new_file(OutStream& s, const std::string& host_path, unsigned mode, int& slot) {
  const char* path = host_path.c_str();
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path) == 0)
    note_removed_file(host_path);
  int fd;
  {
    // The stop signals wait until the file is registered: one arriving between would leave it.
    StopSignalsHeld held;
    // O_EXCL: a file that could not be removed, or one planted since, makes this fail
    // instead of being written; with O_CREAT it also refuses a symbolic link, dangling or not.
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    slot = fd < 0 ? -1 : track_unfinished(host_path);
  }
  if (fd < 0) return false;
  note_created_file(host_path);
  start_out(s, fd);
  return true;
}

void copy_owner_and_mode(const InStream& from, OutStream& to) {
  struct stat st;
  if (from.fd < 0 || to.fd < 0 || ::fstat(from.fd, &st) != 0) return;
  // Only root may give a file to another user; a group the user belongs to is allowed to
  // anyone. A refusal leaves the new file with zul's own owner and group. The owner goes
  // first: changing it clears the set-user and set-group bits that fchmod then restores.
  uid_t owner = ::geteuid() == 0 ? st.st_uid : static_cast<uid_t>(-1);
  if (::fchown(to.fd, owner, st.st_gid) != 0 && owner != static_cast<uid_t>(-1))
    (void)::fchown(to.fd, static_cast<uid_t>(-1), st.st_gid);
  (void)::fchmod(to.fd, st.st_mode & 07777);
}

namespace {

// The permission bits of a newly created file: 0666 less the umask. The kernel tells the
// umask in /proc/self/status; where it does not, reading it means setting it, which
// another thread creating a file meanwhile would see, so that is done only once.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    mode_t mask = 0;
    bool known = false;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      while (!known && std::fgets(line, sizeof line, f))
        known = std::sscanf(line, "Umask: %o", &value) == 1;
      std::fclose(f);
      mask = static_cast<mode_t>(value);
    }
    if (!known) {
      mask = ::umask(0);
      ::umask(mask);
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

std::string hidden_name(const char* prefix) {
  static std::atomic<uint64_t> state{[] {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000007u ^ static_cast<uint64_t>(ts.tv_nsec) ^
           static_cast<uint64_t>(::getpid()) << 40;
  }()};
  uint64_t z = state.fetch_add(0x9E3779B97F4A7C15u) + 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  static const char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = prefix;
  for (size_t i = 0; i < REPLACEMENT_LETTERS; ++i, z /= 36) name += DIGITS[z % 36];
  return name;
}

namespace {

// Locks a new replacement for as long as it is written (the descriptor is closed when it is
// installed or abandoned), so that another zul's sweep of stale ones leaves it alone. A sweep
// that took the name between the open and the lock has removed it: false, and the caller
// makes another. A file system without the lock leaves it unlocked, and such a sweep
// removes nothing there.
bool lock_replacement(int fd) {
  int r;
  do r = ::flock(fd, LOCK_EX);
  while (r != 0 && errno == EINTR);
  struct stat st;
  return r != 0 || ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

void drop_replacement(Replacement& r) {
  if (::unlink(r.temp_path.c_str()) == 0) note_removed_file(r.temp_path);
  finish_tracked(r.slot);
  r.slot = -1;
}

}  // namespace

bool aim_replacement(Replacement& r, const ExtractTarget& target) {
  r = Replacement{};
  r.path = target.path;
  // A directory is never replaced; a file is written over only where it could be written
  // in place (a read-only file stays as it is). A link at the name is replaced, whatever it
  // points to.
  if (target.is_directory) return false;
  if (target.is_regular) {
    if (::faccessat(AT_FDCWD, r.path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    r.over_file = true;
    r.mode = target.mode;
    r.owner = target.owner;
    r.group = target.group;
  }
  return true;
}

bool create_replacement(OutStream& s, Replacement& r, const ExtractTarget& target) {
  if (!aim_replacement(r, target)) return false;
  const std::string dir = split_path(r.path).directory;
  // A taken name is tried again with the next; 100 taken names in a row mean something
  // else is wrong.
  for (int attempt = 0; attempt < 100; ++attempt) {
    r.temp_path = dir + hidden_name(REPLACEMENT_PREFIX);
    int fd;
    {
      StopSignalsHeld held;  // registered before a stop can leave it behind
      fd = ::open(r.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) r.slot = track_unfinished(r.temp_path);
    }
    if (fd >= 0 && !lock_replacement(fd)) {
      ::close(fd);
      finish_tracked(r.slot);
      r.slot = -1;
      continue;
    }
    if (fd >= 0) {
      // The listing of the directory is brought up to date once, when the file is renamed
      // or removed; until then its old modification time makes any use read it anew.
      start_out(s, fd);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void abandon_replacement(OutStream& s, Replacement& r) {
  close_out(s);
  if (r.temp_path.empty()) return;
  drop_replacement(r);
  r.temp_path.clear();
}

bool install_replacement(OutStream& s, Replacement& r) {
  // A regular file of this user written over keeps its permission bits, and its group where
  // the user may give it (as when it was rewritten in place). Another user's file, a link or
  // nothing gives way to a new file of this user with the umask's mode: the bytes are this
  // user's, and another user's owner, group or mode (a 0666 file planted in a shared
  // directory) would hand them over. A failed fchmod leaves the file 0600.
  static const uid_t my_uid = ::geteuid();
  static const gid_t my_gid = ::getegid();
  const bool keeps_file = r.over_file && r.owner == my_uid;
  out_flush(s);
  if (!s.failed) {
    if (keeps_file && r.group != my_gid) (void)::fchown(s.fd, static_cast<uid_t>(-1), r.group);
    (void)::fchmod(s.fd, keeps_file ? static_cast<mode_t>(r.mode) : new_file_mode());
  }
  // Neither the mode change nor the close nor the rename moves the modification time.
  if (!close_out(s) || ::rename(r.temp_path.c_str(), r.path.c_str()) != 0) {
    drop_replacement(r);
    return false;
  }
  finish_tracked(r.slot);
  r.slot = -1;
  note_renamed_file(r.temp_path, r.path);
  return true;
}

bool reopen_for_reading(InStream& in, OutStream& out) {
  out_flush(out);
  if (out.fd < 0) {
    open_memory_in(in, out.sink ? out.sink->data() : nullptr, out.sink ? out.sink->size() : 0);
    return true;
  }
  int fd = ::dup(out.fd);
  if (fd < 0) return false;
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    ::close(fd);
    return false;
  }
  start_in(in, fd);
  return true;
}

void close_in(InStream& s) {
  if (!s.open) return;
  if (s.fd >= 0) ::close(s.fd);
  free_buffer(s.buf);
  s = InStream{};
}

bool close_out(OutStream& s) {
  if (!s.open) return true;
  out_flush(s);
  end_write_behind(s);
  bool ok = !s.failed;
  unlink_out(s);
  if (s.fd > 1) {
    if (::close(s.fd) != 0) ok = false;
  }
  free_buffer(s.buf);
  s = OutStream{};
  return ok;
}

bool sync_out(OutStream& s) {
  out_flush(s);
  end_write_behind(s);
  if (s.failed) return false;
  if (s.fd < 0) return true;
  return ::fsync(s.fd) == 0;
}

namespace {
bool fd_identity(int fd, uint64_t& device, uint64_t& inode) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}
}  // namespace

bool in_identity(const InStream& s, uint64_t& device, uint64_t& inode) {
  if (s.open && s.facts_known) {
    device = s.device;
    inode = s.inode;
    return true;
  }
  return s.open && fd_identity(s.fd, device, inode);
}

bool out_identity(const OutStream& s, uint64_t& device, uint64_t& inode) {
  return s.open && fd_identity(s.fd, device, inode);
}

void open_memory_in(InStream& s, const void* data, size_t n) {
  s = InStream{};
  s.mem = static_cast<const uint8_t*>(data);
  s.next = s.mem;
  s.end = s.mem + n;
  s.end_pos = static_cast<int64_t>(n);
  s.eof = true;
  s.open = true;
}

void open_memory_out(OutStream& s, std::vector<uint8_t>& sink) {
  s = OutStream{};
  s.buf = new_buffer();
  s.next = s.buf;
  s.end = s.buf + STREAM_BUFFER_SIZE;
  s.sink = &sink;
  s.open = true;
}

void open_callback_out(OutStream& s, bool (*drain)(void* context, const uint8_t* data, size_t size),
                       void* context) {
  s = OutStream{};
  s.buf = new_buffer();
  s.next = s.buf;
  s.end = s.buf + STREAM_BUFFER_SIZE;
  s.drain = drain;
  s.drain_context = context;
  s.open = true;
}

void open_memory_out(OutStream& s, std::vector<uint8_t>& sink, size_t limit) {
  open_memory_out(s, sink);
  s.sink_limit = limit;
}

void open_stdout(OutStream& s) { start_out(s, 1); }

bool stdout_is_terminal() { return ::isatty(1) == 1; }
bool stderr_is_terminal() { return ::isatty(2) == 1; }

void close_all_streams() {
  const int mine = thread_tag();
  for (;;) {
    OutStream* s = nullptr;
    {
      std::lock_guard<std::mutex> hold(open_outs_lock);
      for (OutStream* p = open_outs; p && !s; p = p->link)
        if (p->thread == mine) s = p;
    }
    if (!s) return;
    close_out(*s);
  }
}

int failed_writes_here() { return failed_writes; }
