// libzul on descriptors and callbacks: archives read in order from a pipe or a read callback
// walk and fail exactly as the same bytes in memory do; archives written to a descriptor or
// a write callback are the bytes a path gets; failing callbacks keep their errno; the
// memory limit and the place of the work file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/codec_data.h"
#include "support/test_util.h"
#include "zul/archive.h"
#include "zul/zul.h"
#include "handles.h"

namespace {

constexpr uint16_t DATE = 0x5021, TIME = 0x6000;

Bytes text_bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined_of(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Bodies each method wins on, and one that spans several 256 KiB buffers of the stream.
std::vector<std::pair<std::string, Bytes>> bodies() {
  Bytes runs;
  for (int v = 1; v <= 40; ++v) runs.insert(runs.end(), 100 + v, static_cast<uint8_t>(v * 5));
  TestRng rng(12);
  Bytes four(3000);
  for (auto& c : four) c = "wxyz"[rng.below(4)];
  return {{"A.TXT", text_like(30000, 11)},   {"B.RUN", runs},
          {"C.SQZ", four},                    {"D.BIN", random_bytes(700000, 5)},
          {"E.TXT", text_like(900000, 3)},    {"F.NUL", Bytes()}};
}

// Adds every body of bodies() to a writer already created.
void add_all(zul_writer* w) {
  for (const auto& [name, body] : bodies())
    ASSERT_EQ(zul_add_buffer(w, name.c_str(), body.data(), body.size(), DATE, TIME, nullptr), ZUL_OK)
        << name;
}

// The archive of bodies() as a path gets it.
Bytes archive_of_bodies() {
  static const Bytes made = [] {
    TempDir dir;
    Handles h;
    EXPECT_EQ(zul_create_path(h.w, dir.file("A.ZUL").c_str()), ZUL_OK);
    add_all(h.w);
    EXPECT_EQ(zul_finish(h.w), ZUL_OK);
    return read_file(dir.file("A.ZUL"));
  }();
  return made;
}

// Feeds `bytes` into a pipe from a thread of its own; the read end is `fd`.
struct PipeFeed {
  int fd = -1;
  std::thread feeder;
  explicit PipeFeed(const Bytes& bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early closes the pipe: EPIPE
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    fd = ends[0];
    const int in = ends[1];
    feeder = std::thread([in, &bytes] {
      size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t n = ::write(in, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;  // the reader closed its end: the rest is not wanted
        at += static_cast<size_t>(n);
      }
      ::close(in);
    });
  }
  // The reader's own descriptor must be closed first (a reader freed before this).
  ~PipeFeed() {
    ::close(fd);  // a feeder blocked on a full pipe gets EPIPE now
    feeder.join();
  }
};

// What a walk saw: each entry's name, its read's status and bytes (read when `read_it`
// says so for its index), and the status that ended the walk.
struct Seen {
  std::vector<std::string> names;
  std::vector<zul_status> reads;
  std::vector<Bytes> data;
  zul_status last = ZUL_OK;
  bool operator==(const Seen& o) const {
    return names == o.names && reads == o.reads && data == o.data && last == o.last;
  }
};

int append(void* context, const uint8_t* data, size_t size) {
  auto& b = *static_cast<Bytes*>(context);
  b.insert(b.end(), data, data + size);
  return 1;
}

Seen walk(zul_reader* r, unsigned read_mask) {
  Seen s;
  zul_entry e = ZUL_ENTRY_INIT;
  for (unsigned i = 0; (s.last = zul_next_entry(r, &e)) == ZUL_OK; ++i) {
    s.names.push_back(e.name);
    if (read_mask & (1u << i)) {
      Bytes b;
      s.reads.push_back(zul_read_entry(r, &e, append, &b));
      s.data.push_back(b);
    }
  }
  return s;
}

// A read callback over bytes in memory: `step` bytes at most a call, failing with `fail_errno`
// once `fail_at` bytes were given.
struct Source {
  const Bytes* bytes;
  size_t step = 7;
  size_t fail_at = SIZE_MAX;
  int fail_errno = 0;
  size_t at = 0;
};

int64_t give(void* context, void* buf, size_t n) {
  Source& s = *static_cast<Source*>(context);
  if (s.at >= s.fail_at) {
    errno = s.fail_errno;
    return -1;
  }
  size_t take = std::min({n, s.step, s.bytes->size() - s.at, s.fail_at - s.at});
  std::memcpy(buf, s.bytes->data() + s.at, take);
  s.at += take;
  return static_cast<int64_t>(take);
}

// Cut archives, damaged ones and whole ones walk alike from memory, from a pipe and from a
// read callback, whichever entries are read or passed over.
TEST(InOrder, PipesAndCallbacksWalkAsMemoryDoes) {
  const Bytes whole = archive_of_bodies();
  const std::vector<ArchiveEntry> parts = entries_of(whole);
  ASSERT_EQ(parts.size(), 6u);
  size_t e_starts = 0;
  for (size_t i = 0; i < 4; ++i) e_starts += parts[i].raw.size();
  Bytes bad_crc = whole;
  bad_crc[parts[0].raw.size() - 1] ^= 0x55;  // A.TXT's last packed byte
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"whole", whole},
      {"cut inside E's body", Bytes(whole.begin(), whole.begin() + e_starts + parts[4].raw.size() / 2)},
      {"cut inside D's body", Bytes(whole.begin(), whole.begin() + e_starts - 300000)},
      {"cut inside E's header", Bytes(whole.begin(), whole.begin() + e_starts + 9)},
      {"no end marker", Bytes(whole.begin(), whole.end() - 2)},
      {"a damaged byte in A", bad_crc},
      {"not an archive", text_bytes_of("PK\3\4 no archive")},
  };
  for (const Case& c : cases) {
    for (unsigned mask : {0u, 0x3Fu, 0x15u, 0x30u}) {
      SCOPED_TRACE(std::string(c.what) + ", reading mask " + std::to_string(mask));
      Handles mem;
      const zul_status opened = zul_open_memory(mem.r, c.bytes.data(), c.bytes.size(), 0);
      const Seen expected = opened == ZUL_OK ? walk(mem.r, mask) : Seen{};
      {
        PipeFeed feed(c.bytes);
        Handles h;
        ASSERT_EQ(zul_open_fd(h.r, feed.fd, 0), opened);
        if (opened == ZUL_OK) {
        EXPECT_TRUE(walk(h.r, mask) == expected);
      }
      }
      Handles h;
      Source src{&c.bytes};
      ASSERT_EQ(zul_open_callback(h.r, give, &src, 0), opened);
      if (opened == ZUL_OK) {
        EXPECT_TRUE(walk(h.r, mask) == expected);
      }
    }
  }
}

// A pipe's reader pulls, copies, and reads whole what zul_read pulls.
TEST(InOrder, APipedArchiveIsPulledAndCopied) {
  const Bytes whole = archive_of_bodies();
  TempDir dir;
  PipeFeed feed(whole);
  Handles h;
  ASSERT_EQ(zul_open_fd(h.r, feed.fd, 0), ZUL_OK);
  ASSERT_EQ(zul_create_path(h.w, dir.file("COPY.ZUL").c_str()), ZUL_OK);
  zul_entry e = ZUL_ENTRY_INIT;
  const auto all = bodies();
  for (size_t i = 0; zul_next_entry(h.r, &e) == ZUL_OK; ++i) {
    ASSERT_LT(i, all.size());
    if (i % 2 == 0) {
      ASSERT_EQ(zul_copy_entry(h.w, h.r), ZUL_OK) << e.name;
      continue;
    }
    Bytes got, buf(4096);
    int64_t n;
    while ((n = zul_read(h.r, buf.data(), buf.size())) > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
    EXPECT_EQ(n, 0) << e.name;
    EXPECT_EQ(got, all[i].second) << e.name;
  }
  ASSERT_EQ(zul_finish(h.w), ZUL_OK);
  std::vector<std::string> copied;
  for (const ArchiveEntry& a : entries_of(read_file(dir.file("COPY.ZUL")))) copied.push_back(a.name);
  EXPECT_EQ(copied, (std::vector<std::string>{"A.TXT", "C.SQZ", "E.TXT"}));
}

// A failing read callback is a read failure with the callback's errno, at the open or at
// the entry whose bytes it could not give; one that claims more than it was asked fails too.
TEST(InOrder, AFailingReadCallbackKeepsItsErrno) {
  const Bytes whole = archive_of_bodies();
  const size_t a_length = entries_of(whole)[0].raw.size();
  struct Case {
    size_t fail_at;
    int number;
    zul_status at_open, at_read;
    int want_errno;
  } cases[] = {
      {0, ECONNRESET, ZUL_READ_FAILED, ZUL_OK, ECONNRESET},
      {a_length - 100, ETIMEDOUT, ZUL_OK, ZUL_READ_FAILED, ETIMEDOUT},
      {a_length - 100, 0, ZUL_OK, ZUL_READ_FAILED, EIO},  // no errno given: EIO
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    Handles h;
    Source src{&whole, 4096, c.fail_at, c.number};
    ASSERT_EQ(zul_open_callback(h.r, give, &src, 0), c.at_open);
    if (c.at_open == ZUL_OK) {
      zul_entry e = ZUL_ENTRY_INIT;
      ASSERT_EQ(zul_next_entry(h.r, &e), ZUL_OK);
      Bytes b;
      EXPECT_EQ(zul_read_entry(h.r, &e, append, &b), c.at_read);
    }
    EXPECT_EQ(zul_last_errno(h.r), c.want_errno);
    EXPECT_NE(std::string(zul_last_error(h.r)).find("(callback)"), std::string::npos)
        << zul_last_error(h.r);
  }
  Handles h;
  auto too_many = [](void*, void*, size_t n) -> int64_t { return static_cast<int64_t>(n) + 1; };
  EXPECT_EQ(zul_open_callback(h.r, too_many, nullptr, 0), ZUL_READ_FAILED);
  EXPECT_EQ(zul_last_errno(h.r), EIO);
}

// The reader keeps its own duplicate: the caller's descriptor stays open and the caller's
// to close; a descriptor that is not one is refused with its errno.
TEST(InOrder, TheCallersDescriptorStaysTheCallers) {
  const Bytes whole = archive_of_bodies();
  TempDir dir;
  write_file(dir.file("A.ZUL"), whole);
  const int fd = ::open(dir.file("A.ZUL").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    Handles h;
    ASSERT_EQ(zul_open_fd(h.r, fd, 0), ZUL_OK);
    EXPECT_EQ(walk(h.r, 0x3F).reads, std::vector<zul_status>(6, ZUL_OK));
  }
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
  ::close(fd);
  Handles h;
  EXPECT_EQ(zul_open_fd(h.r, fd, 0), ZUL_CANNOT_OPEN);
  EXPECT_EQ(zul_last_errno(h.r), EBADF);
  EXPECT_EQ(zul_open_fd(h.r, -1, 0), ZUL_BAD_ARGUMENT);
}

// A write callback that takes `step` bytes a call, failing with `fail_errno` once it holds
// `fail_at`.
struct Sink {
  Bytes bytes;
  size_t step = SIZE_MAX;
  size_t fail_at = SIZE_MAX;
  int fail_errno = 0;
  int64_t answer = -1;  // what a failing call returns
};

int64_t take(void* context, const void* data, size_t n) {
  Sink& s = *static_cast<Sink*>(context);
  if (s.bytes.size() >= s.fail_at) {
    errno = s.fail_errno;
    return s.answer;
  }
  const size_t took = std::min({n, s.step, s.fail_at - s.bytes.size()});
  const uint8_t* p = static_cast<const uint8_t*>(data);
  s.bytes.insert(s.bytes.end(), p, p + took);
  return static_cast<int64_t>(took);
}

// Drains a pipe's read end into `bytes` from a thread of its own.
struct PipeDrain {
  int fd = -1;
  Bytes bytes;
  std::thread drainer;
  PipeDrain() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    fd = ends[1];
    const int out = ends[0];
    drainer = std::thread([out, this] {
      uint8_t buf[65536];
      ssize_t n;
      while ((n = ::read(out, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
      ::close(out);
    });
  }
  Bytes finish() {  // the caller's write end closed: the drain ends
    if (drainer.joinable()) {
      ::close(fd);
      drainer.join();
    }
    return bytes;
  }
  ~PipeDrain() { finish(); }
};

// A descriptor (a pipe, a regular file after bytes of the caller's own) and a write callback
// taking its blocks whole or in pieces get the archive a path gets, byte for byte, entries
// packed, added from files and copied alike.
TEST(Targets, DescriptorsAndCallbacksGetWhatAPathGets) {
  const Bytes expected = archive_of_bodies();
  {
    PipeDrain drain;
    Handles h;
    ASSERT_EQ(zul_create_fd(h.w, drain.fd), ZUL_OK);
    add_all(h.w);
    ASSERT_EQ(zul_finish(h.w), ZUL_OK);
    EXPECT_TRUE(drain.finish() == expected) << "pipe";
  }
  for (bool appending : {false, true}) {  // appending, every write goes to the end
    SCOPED_TRACE(appending);
    TempDir dir;
    const std::string path = dir.file("OUT.BIN");
    write_file(path, text_bytes_of("HEAD"));
    const int fd = ::open(path.c_str(), O_WRONLY | (appending ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), 4);
    Handles h;
    ASSERT_EQ(zul_create_fd(h.w, fd), ZUL_OK);
    add_all(h.w);
    ASSERT_EQ(zul_finish(h.w), ZUL_OK);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(4 + expected.size()));
    ::close(fd);
    const Bytes got = read_file(path);
    EXPECT_TRUE(got == joined_of(text_bytes_of("HEAD"), expected)) << "regular file";
  }
  for (size_t step : {SIZE_MAX, size_t{1000}}) {
    Handles h;
    Sink sink{{}, step};
    ASSERT_EQ(zul_create_callback(h.w, take, &sink), ZUL_OK);
    add_all(h.w);
    ASSERT_EQ(zul_finish(h.w), ZUL_OK);
    EXPECT_TRUE(sink.bytes == expected) << "callback taking " << step;
  }
}

// A write callback that fails is a write failure with its errno; the writer then takes
// nothing more and is dropped.
TEST(Targets, AFailingWriteCallbackKeepsItsErrno) {
  struct Case {
    size_t fail_at;
    int number;
    int64_t answer;
    int want_errno;
  } cases[] = {{0, ENOSPC, -1, ENOSPC}, {300000, EPIPE, -1, EPIPE}, {300000, 0, -1, EIO},
               {300000, ENOSPC, 0, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    Handles h;
    Sink sink{{}, SIZE_MAX, c.fail_at, c.number, c.answer};
    ASSERT_EQ(zul_create_callback(h.w, take, &sink), ZUL_OK);
    zul_status s = ZUL_OK;
    for (const auto& [name, body] : bodies()) {
      s = zul_add_buffer(h.w, name.c_str(), body.data(), body.size(), DATE, TIME, nullptr);
      if (s != ZUL_OK) break;
    }
    if (s == ZUL_OK) s = zul_finish(h.w);
    EXPECT_EQ(s, ZUL_WRITE_FAILED);
    EXPECT_EQ(zul_writer_last_errno(h.w), c.want_errno);
    EXPECT_LE(sink.bytes.size(), c.fail_at);
    const Bytes one = text_like(100, 1);
    EXPECT_NE(zul_add_buffer(h.w, "Z.TXT", one.data(), one.size(), DATE, TIME, nullptr), ZUL_OK);
  }
}

// Under a memory limit a reader pulls only what fits, and an entry too large to pull is
// still read through a sink; a limit below the decoders' needs reads nothing.
TEST(MemoryLimit, AReaderAllocatesWithinItsLimit) {
  const Bytes whole = archive_of_bodies();
  struct Case {
    uint64_t limit;
    zul_status pull_small, pull_large, sink_large;
  } cases[] = {
      {0, ZUL_OK, ZUL_OK, ZUL_OK},
      {8u << 20, ZUL_OK, ZUL_OK, ZUL_OK},
      {2u << 20, ZUL_OK, ZUL_MEMORY_LIMIT, ZUL_OK},  // 1.5 MiB of decoders and C.SQZ
      {64u << 10, ZUL_MEMORY_LIMIT, ZUL_MEMORY_LIMIT, ZUL_MEMORY_LIMIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Handles h;
    ASSERT_EQ(zul_reader_set_memory_limit(h.r, c.limit), ZUL_OK);
    ASSERT_EQ(zul_open_memory(h.r, whole.data(), whole.size(), 0), ZUL_OK);
    zul_entry e = ZUL_ENTRY_INIT;
    uint8_t buf[4096];
    std::vector<zul_status> got;
    while (zul_next_entry(h.r, &e) == ZUL_OK) {
      const std::string name = e.name;
      if (name == "C.SQZ") got.push_back(static_cast<zul_status>(-std::min<int64_t>(zul_read(h.r, buf, sizeof buf), 0)));
      if (name == "E.TXT") {
        const auto pulled = static_cast<zul_status>(-std::min<int64_t>(zul_read(h.r, buf, sizeof buf), 0));
        got.push_back(pulled);
        if (pulled == ZUL_MEMORY_LIMIT) {
          EXPECT_NE(std::string(zul_last_error(h.r)).find("allowed"), std::string::npos);
        }
        Bytes b;
        // Refused, the entry is still current, for a sink to read.
        got.push_back(pulled == ZUL_MEMORY_LIMIT ? zul_read_entry(h.r, &e, append, &b) : pulled);
        if (!b.empty()) {
          EXPECT_TRUE(b == bodies()[4].second);
        }
      }
    }
    EXPECT_EQ(got, (std::vector<zul_status>{c.pull_small, c.pull_large, c.sink_large}));
  }
}

// Under a memory limit a writer makes the very archive it makes without one (its kept
// forms shrink); an entry that an output in order must hold whole beyond the limit is
// refused with nothing written, and the writer goes on.
TEST(MemoryLimit, AWriterPacksAlikeWithinItsLimit) {
  const Bytes expected = archive_of_bodies();
  {
    TempDir dir;
    Handles h;
    ASSERT_EQ(zul_writer_set_memory_limit(h.w, 2u << 20), ZUL_OK);
    ASSERT_EQ(zul_create_path(h.w, dir.file("L.ZUL").c_str()), ZUL_OK);
    add_all(h.w);
    ASSERT_EQ(zul_finish(h.w), ZUL_OK);
    EXPECT_TRUE(read_file(dir.file("L.ZUL")) == expected);
  }
  Handles h;
  Sink sink;
  ASSERT_EQ(zul_writer_set_memory_limit(h.w, 2u << 20), ZUL_OK);
  ASSERT_EQ(zul_create_callback(h.w, take, &sink), ZUL_OK);
  const Bytes big = text_like(3u << 20, 9), small = text_like(5000, 9);
  EXPECT_EQ(zul_add_buffer(h.w, "A.BIG", big.data(), big.size(), DATE, TIME, nullptr), ZUL_MEMORY_LIMIT);
  EXPECT_NE(std::string(zul_writer_last_error(h.w)).find("allowed"), std::string::npos);
  EXPECT_EQ(zul_add_buffer(h.w, "B.SML", small.data(), small.size(), DATE, TIME, nullptr), ZUL_OK);
  ASSERT_EQ(zul_finish(h.w), ZUL_OK);
  const std::vector<ArchiveEntry> got = entries_of(sink.bytes);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "B.SML");
  ASSERT_EQ(zul_writer_set_memory_limit(h.w, 64u << 10), ZUL_OK);  // not even the packer fits
  ASSERT_EQ(zul_create_callback(h.w, take, &sink), ZUL_OK);
  EXPECT_EQ(zul_add_buffer(h.w, "B.SML", small.data(), small.size(), DATE, TIME, nullptr), ZUL_MEMORY_LIMIT);
}

// Plants what a killed zul leaves as its crunch work file: one a writer would take over.
void plant_work_file(const std::string& path) {
  write_file(path, text_bytes_of("planted"));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
}

// Crunched output too large for memory (the limit keeps 650 KiB of it) goes to a work file
// only in the directory the caller names: never beside the archive.
TEST(WorkFile, OnlyInTheDirectoryNamed) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("work").c_str(), 0700), 0);
  const Bytes text = text_like(4u << 20, 21);  // crunched, some 1.5 MiB
  Bytes made[2];
  for (int named = 0; named < 2; ++named) {
    SCOPED_TRACE(named);
    plant_work_file(dir.file("$ZULTEMP.CRN"));
    plant_work_file(dir.file("work/$ZULTEMP.CRN"));
    Handles h;
    ASSERT_EQ(zul_writer_set_memory_limit(h.w, 2u << 20), ZUL_OK);
    if (named) {
      ASSERT_EQ(zul_set_work_directory(h.w, dir.file("work").c_str()), ZUL_OK);
    }
    ASSERT_EQ(zul_create_path(h.w, dir.file("T.ZUL").c_str()), ZUL_OK);
    zul_entry added = ZUL_ENTRY_INIT;
    ASSERT_EQ(zul_add_buffer(h.w, "T.TXT", text.data(), text.size(), DATE, TIME, &added), ZUL_OK);
    EXPECT_EQ(added.method, ZUL_METHOD_CRUNCHED);
    ASSERT_EQ(zul_finish(h.w), ZUL_OK);
    made[named] = read_file(dir.file("T.ZUL"));
    // The one beside the archive is never touched; the named directory's is taken and gone.
    EXPECT_EQ(text_of(dir.file("$ZULTEMP.CRN")), "planted");
    EXPECT_EQ(path_exists(dir.file("work/$ZULTEMP.CRN")), !named);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"$ZULTEMP.CRN", "T.ZUL", "work"}));
    std::remove(dir.file("work/$ZULTEMP.CRN").c_str());
  }
  EXPECT_TRUE(made[0] == made[1]);
  Handles h;
  ASSERT_EQ(zul_create_path(h.w, dir.file("U.ZUL").c_str()), ZUL_OK);  // no limit: memory
  ASSERT_EQ(zul_add_buffer(h.w, "T.TXT", text.data(), text.size(), DATE, TIME, nullptr), ZUL_OK);
  ASSERT_EQ(zul_finish(h.w), ZUL_OK);
  EXPECT_TRUE(read_file(dir.file("U.ZUL")) == made[0]);
  std::remove(dir.file("$ZULTEMP.CRN").c_str());
}

// The C++ layer has the same calls: a writer to a pipe under a limit with a work directory,
// a reader from a callback under a limit, the new status by name.
TEST(CppLayer, DescriptorsCallbacksAndLimits) {
  const Bytes expected = archive_of_bodies();
  TempDir dir;
  PipeDrain drain;
  {
    zul::Writer w;
    ASSERT_EQ(zul::set_memory_limit(w, 8u << 20), zul::Status::ok);
    ASSERT_EQ(zul::set_work_directory(w, dir.path), zul::Status::ok);
    ASSERT_EQ(zul::create_fd(w, drain.fd), zul::Status::ok);
    for (const auto& [name, body] : bodies())
      ASSERT_EQ(zul::add_buffer(w, name, body.data(), body.size(), DATE, TIME), zul::Status::ok);
    ASSERT_EQ(zul::finish_writer(w), zul::Status::ok);
  }
  EXPECT_TRUE(drain.finish() == expected);
  Source src{&expected, 1 << 16};
  zul::Reader r;
  ASSERT_EQ(zul::set_memory_limit(r, 2u << 20), zul::Status::ok);
  ASSERT_EQ(zul::open_callback(r, give, &src), zul::Status::ok);
  zul::Entry e;
  std::vector<std::string> too_large;
  while (zul::next_entry(r, e) == zul::Status::ok) {
    uint8_t byte;
    if (zul::read(r, &byte, 1) == -static_cast<int64_t>(zul::Status::memory_limit)) too_large.push_back(e.name);
  }
  EXPECT_EQ(too_large, (std::vector<std::string>{"D.BIN", "E.TXT"}));  // 700 and 900 KB
  zul::Writer w;
  ASSERT_EQ(zul::create_callback(w, take, nullptr), zul::Status::ok);
  EXPECT_TRUE(list_dir(dir.path).empty());
}

}  // namespace
