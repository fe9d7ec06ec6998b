// Reading a file through an InStream in any mix of block reads, byte reads, push-backs and
// seeks gives the file's bytes in order, and the position the reads reached: large block
// reads go straight to the caller's memory, past the buffer, without changing either. A file
// handed to the disk as it is written still holds every write.
#include "host/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "support/test_data.h"

namespace {

class Streams : public InTempDir {};

TEST_F(Streams, MixedReadsGiveTheFileInOrder) {
  const Bytes data = random_bytes(5 * STREAM_BUFFER_SIZE + 12345, 8);
  write_file("f.bin", data);
  for (bool positional : {false, true}) {
    SCOPED_TRACE(positional ? "pread" : "read");
    InStream first;
    ASSERT_TRUE(open_read(first, "f.bin"));
    InStream second;
    ASSERT_TRUE(open_reader_beside(second, first));
    InStream& in = positional ? second : first;
    TestRng r(positional ? 2 : 1);
    // Sizes around the direct-read threshold and the buffer's size, and single bytes.
    const size_t sizes[] = {1, 7, STREAM_BUFFER_SIZE / 4 - 1, STREAM_BUFFER_SIZE / 4,
                            STREAM_BUFFER_SIZE - 1, STREAM_BUFFER_SIZE, 3 * STREAM_BUFFER_SIZE / 2};
    // Copies of stretches (through the kernel from a read stream's descriptor, which must
    // stand where the stream does, a seek's included), appended to one file.
    OutStream copy;
    ASSERT_TRUE(create_file(copy, "copy.bin"));
    Bytes copied;
    Bytes got;
    size_t at = 0;
    while (at < data.size()) {
      ASSERT_EQ(in_tell(in), static_cast<int64_t>(at));
      const uint32_t what = r.below(4);
      if (what == 0) {  // a byte, sometimes pushed back and read again
        const int c = get_byte(in);
        ASSERT_EQ(c, data[at]);
        if (r.below(2) == 0) {
          unget_byte(in, c);
          ASSERT_EQ(get_byte(in), c);
        }
        got.push_back(static_cast<uint8_t>(c));
        ++at;
      } else if (what == 2 && r.below(6) == 0) {  // a copy of 64 KiB or more
        const size_t n = std::min<size_t>(65536 + r.below(300000), data.size() - at);
        ASSERT_EQ(copy_bytes(in, copy, static_cast<int64_t>(n)), static_cast<int64_t>(n));
        copied.insert(copied.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
        got.insert(got.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
      } else if (what == 3 && r.below(8) == 0) {  // a seek back or ahead
        at = r.below(static_cast<uint32_t>(data.size()));
        in_seek(in, static_cast<int64_t>(at));
        got.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        Bytes block(sizes[r.below(sizeof sizes / sizeof sizes[0])]);
        const size_t n = read_block(in, block.data(), block.size());
        ASSERT_EQ(n, std::min(block.size(), data.size() - at));
        got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        at += n;
      }
      ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    }
    Bytes past(STREAM_BUFFER_SIZE);
    EXPECT_EQ(read_block(in, past.data(), past.size()), 0u);
    EXPECT_EQ(get_byte(in), -1);
    EXPECT_FALSE(in.error);
    // A copy straight after a seek away from where the last read left the descriptor.
    in_seek(in, 300000);
    Bytes some(STREAM_BUFFER_SIZE);
    ASSERT_EQ(read_block(in, some.data(), some.size()), some.size());
    in_seek(in, 12345);
    ASSERT_EQ(copy_bytes(in, copy, 200000), 200000);
    copied.insert(copied.end(), data.begin() + 12345, data.begin() + 12345 + 200000);
    EXPECT_EQ(in_tell(in), 12345 + 200000);
    ASSERT_TRUE(close_out(copy));
    EXPECT_TRUE(read_file("copy.bin") == copied);
    close_in(second);
    close_in(first);
  }
}

// A stream read in order (a caller's descriptor, a read callback) gives the bytes in order
// through any mix of reads and forward seeks, which read past what they skip; a seek back
// beyond the buffer fails for good; its length is known once its end was met.
int64_t give_in_pieces(void* context, void* buf, size_t n) {
  auto& s = *static_cast<std::pair<const Bytes*, size_t>*>(context);
  const size_t take = std::min({n, size_t{100000}, s.first->size() - s.second});
  std::memcpy(buf, s.first->data() + s.second, take);
  s.second += take;
  return static_cast<int64_t>(take);
}

TEST_F(Streams, SequentialStreamsReadInOrderOnly) {
  const Bytes data = random_bytes(3 * STREAM_BUFFER_SIZE + 777, 4);
  write_file("f.bin", data);
  for (bool callback : {false, true}) {
    SCOPED_TRACE(callback ? "callback" : "descriptor");
    const int fd = ::open("f.bin", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 10, SEEK_SET), 10);  // positions count from where reading begins
    std::pair<const Bytes*, size_t> source{&data, 10};
    InStream in;
    if (callback) {
      open_pull_in(in, give_in_pieces, &source);
    } else {
      ASSERT_TRUE(open_fd_in(in, fd));
    }
    EXPECT_EQ(in_size(in), INT64_MAX);
    EXPECT_EQ(get_byte(in), data[10]);
    in_seek(in, 5);  // back within the buffer
    EXPECT_EQ(get_byte(in), data[15]);
    in_seek(in, 2 * STREAM_BUFFER_SIZE + 3);  // ahead, past the buffer: read and dropped
    EXPECT_EQ(in_tell(in), 2 * STREAM_BUFFER_SIZE + 3);
    EXPECT_EQ(get_byte(in), data[10 + 2 * STREAM_BUFFER_SIZE + 3]);
    EXPECT_FALSE(in.error);
    in_seek(in, 100);  // gone
    EXPECT_TRUE(in.error);
    EXPECT_EQ(in.read_errno, ESPIPE);
    EXPECT_EQ(get_byte(in), -1);
    close_in(in);
    InStream again;
    if (callback) {
      source.second = 10;
      open_pull_in(again, give_in_pieces, &source);
    } else {
      ASSERT_EQ(::lseek(fd, 10, SEEK_SET), 10);
      ASSERT_TRUE(open_fd_in(again, fd));
    }
    in_seek(again, static_cast<int64_t>(data.size()));  // beyond the end: stops there
    EXPECT_EQ(in_tell(again), static_cast<int64_t>(data.size()) - 10);
    EXPECT_EQ(in_size(again), static_cast<int64_t>(data.size()) - 10);
    EXPECT_FALSE(again.error);
    close_in(again);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // the caller's descriptor stays open
    ::close(fd);
  }
}

// A read callback that fails keeps its errno; one that gives more than it was asked fails.
TEST_F(Streams, AFailingReadCallbackIsAReadError) {
  auto fails = [](void*, void*, size_t) -> int64_t {
    errno = ENETDOWN;
    return -1;
  };
  auto too_much = [](void*, void*, size_t n) -> int64_t { return static_cast<int64_t>(n) + 1; };
  const std::pair<int64_t (*)(void*, void*, size_t), int> cases[] = {{fails, ENETDOWN},
                                                                       {too_much, EIO}};
  for (const auto& [pull, number] : cases) {
    InStream in;
    open_pull_in(in, pull, nullptr);
    EXPECT_EQ(get_byte(in), -1);
    EXPECT_TRUE(in.error);
    EXPECT_EQ(in.read_errno, number);
    close_in(in);
  }
}

// A watched stream tells of each read from its file, however it is read: by bytes (a block
// each refill), by large blocks past the buffer, and by the kernel's copy, which goes in steps
// so that a long copy is heard along the way. Each time the stream's read position has moved
// on, and the last tells the file's end.
TEST_F(Streams, AWatchedStreamTellsEachRead) {
  const int64_t size = 2 * COPY_STEP + 5000;
  write_file("f.bin", random_bytes(static_cast<size_t>(size), 3));
  enum class Way { BYTES, BLOCKS, COPY };
  for (Way way : {Way::BYTES, Way::BLOCKS, Way::COPY}) {
    SCOPED_TRACE(static_cast<int>(way));
    InStream in;
    ASSERT_TRUE(open_read(in, "f.bin"));
    std::vector<int64_t> heard;
    in.on_read = [](void* c, const InStream& s) {
      static_cast<std::vector<int64_t>*>(c)->push_back(s.end_pos);
    };
    in.read_context = &heard;
    OutStream out;
    ASSERT_TRUE(create_file(out, "copy.bin"));
    if (way == Way::BYTES) {
      while (get_byte(in) >= 0) {
      }
    } else if (way == Way::BLOCKS) {
      Bytes block(STREAM_BUFFER_SIZE);
      while (read_block(in, block.data(), block.size()) > 0) {
      }
    } else {
      ASSERT_EQ(copy_bytes(in, out, size), size);
    }
    ASSERT_TRUE(close_out(out));
    close_in(in);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), size);
    const size_t most_step = way == Way::COPY ? COPY_STEP : STREAM_BUFFER_SIZE;
    EXPECT_GE(heard.size(), static_cast<size_t>(size) / most_step);
    for (size_t k = 1; k < heard.size(); ++k) {
      EXPECT_GT(heard[k], heard[k - 1]);
      EXPECT_LE(heard[k] - heard[k - 1], static_cast<int64_t>(most_step));
    }
  }
}

// A file handed to the disk as it is written (start_write_behind) holds what was written,
// rewrites of earlier stretches (a header written again after its body) included.
TEST_F(Streams, WriteBehindKeepsEveryWrite) {
  for (bool on_a_thread : {false, true}) {
    SCOPED_TRACE(on_a_thread ? "handed over by a thread of its own" : "handed over in place");
    Bytes want;
    OutStream out;
    ASSERT_TRUE(create_file(out, "w.bin"));
    start_write_behind(out, on_a_thread);
    TestRng r(5);
    for (int k = 0; k < 40; ++k) {
      const int64_t at = out_tell(out);
      const Bytes head = random_bytes(20, r.next());
      write_block(out, head.data(), head.size());
      const Bytes body = random_bytes(r.below(3 << 20) + (k % 5 == 0 ? 9 << 20 : 0), r.next());
      write_block(out, body.data(), body.size());
      const Bytes again = random_bytes(20, r.next());  // the header, rewritten
      out_seek(out, at);
      write_block(out, again.data(), again.size());
      out_seek(out, at + 20 + static_cast<int64_t>(body.size()));
      want.insert(want.end(), again.begin(), again.end());
      want.insert(want.end(), body.begin(), body.end());
    }
    ASSERT_GT(want.size(), size_t{4} * WRITE_BEHIND_STEP);
    ASSERT_TRUE(sync_out(out));
    ASSERT_TRUE(close_out(out));
    EXPECT_TRUE(read_file("w.bin") == want);
  }
}

// A failed write marks its stream and is counted once for the thread that made it; nothing
// else happens (the caller ends the run), and later writes to the failed stream add nothing.
// A memory stream past its limit fails without counting: no file write failed.
TEST_F(Streams, AFailedWriteIsCountedForItsThreadOnly) {
  if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* how;
    void (*write)(OutStream&);
  };
  const Case cases[] = {
      {"a full buffer", [](OutStream& s) {
         for (size_t k = 0; k <= STREAM_BUFFER_SIZE; ++k) put_byte(s, 'x');
       }},
      {"a block past the buffer", [](OutStream& s) {
         const Bytes big(2 * STREAM_BUFFER_SIZE, 'y');
         write_block(s, big.data(), big.size());
       }},
      {"the flush before a seek", [](OutStream& s) {
         put_byte(s, 'z');
         out_seek(s, 0);
       }},
      {"the flush at the close", [](OutStream& s) {
         put_byte(s, 'z');
         EXPECT_FALSE(close_out(s));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto fail_once = [&c] {
      const int before = failed_writes_here();
      OutStream s;
      const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      open_fd_out(s, fd);
      c.write(s);
      if (s.open) {
        EXPECT_TRUE(s.failed);
        const Bytes more(3 * STREAM_BUFFER_SIZE, 'w');
        write_block(s, more.data(), more.size());
        EXPECT_FALSE(close_out(s));
      }
      EXPECT_EQ(failed_writes_here(), before + 1);
    };
    const int main_before = failed_writes_here();
    std::thread worker(fail_once);
    worker.join();
    EXPECT_EQ(failed_writes_here(), main_before) << "a worker's failed write is its own";
    fail_once();
  }
  std::vector<uint8_t> sink;
  OutStream memory;
  open_memory_out(memory, sink, 10);
  const int before = failed_writes_here();
  const Bytes big(STREAM_BUFFER_SIZE + 1, 'm');
  write_block(memory, big.data(), big.size());
  EXPECT_FALSE(close_out(memory));
  EXPECT_EQ(failed_writes_here(), before);
}

// read_at gives the file's bytes from any position, short at its end, nothing from a pipe
// (which has no positions), and leaves the stream reading where it was.
TEST_F(Streams, ReadAtLeavesTheStreamAsItWas) {
  const Bytes data = random_bytes(3 * STREAM_BUFFER_SIZE + 777, 9);
  write_file("r.bin", data);
  InStream in;
  ASSERT_TRUE(open_read(in, "r.bin"));
  Bytes head(1000);
  ASSERT_EQ(read_block(in, head.data(), head.size()), head.size());
  InStream mem;
  open_memory_in(mem, data.data(), data.size());
  for (InStream* s : {&in, &mem}) {
    for (size_t at : {size_t{0}, size_t{5}, STREAM_BUFFER_SIZE - 3, data.size() - 10}) {
      Bytes got(STREAM_BUFFER_SIZE);
      const size_t n = read_at(*s, static_cast<int64_t>(at), got.data(), got.size());
      ASSERT_EQ(n, std::min(got.size(), data.size() - at)) << at;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                             data.begin() + static_cast<std::ptrdiff_t>(at)));
    }
    uint8_t b;
    EXPECT_EQ(read_at(*s, static_cast<int64_t>(data.size()), &b, 1), 0u);
  }
  // The stream goes on from byte 1000, whatever was read beside it.
  Bytes rest(data.size() - 1000);
  ASSERT_EQ(read_block(in, rest.data(), rest.size()), rest.size());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + 1000));
  close_in(in);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  InStream piped;
  ASSERT_TRUE(open_read_path(piped, "/dev/fd/" + std::to_string(fds[0])));
  uint8_t got[3];
  EXPECT_EQ(read_at(piped, 0, got, 3), 0u);
  EXPECT_EQ(read_block(piped, got, 3), 3u);  // still there for the stream
  close_in(piped);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

namespace {

// A name opens the file it resolves to, whether it is there as typed or only in another case
// or by its short name; a directory or nothing at all opens nothing.
TEST_F(Streams, NamesOpenTheFilesTheyResolveTo) {
  write_file("Mixed.Txt", Bytes{'m'});
  write_file("verylongname.txt", Bytes{'v'});
  ::mkdir("Sub", 0755);
  write_file("Sub/Inner.C", Bytes{'i'});
  const struct {
    const char* name;
    const char* opened;  // null: nothing opens
  } cases[] = {{"Mixed.Txt", "Mixed.Txt"}, {"MIXED.TXT", "Mixed.Txt"},
               {"VERYLONG.TXT", "verylongname.txt"}, {"SUB\\INNER.C", "Sub/Inner.C"},
               {"sub/inner.c", "Sub/Inner.C"}, {"Sub", nullptr}, {"NONE.TXT", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InStream in;
    std::string host_path;
    const bool opened = open_read_named(in, c.name, host_path);
    EXPECT_EQ(opened, c.opened != nullptr);
    if (!opened) continue;
    EXPECT_EQ(host_path, c.opened);
    std::string resolved;
    EXPECT_TRUE(resolve_existing(c.name, resolved));
    EXPECT_EQ(resolved, host_path);
    EXPECT_EQ(get_byte(in), read_file(host_path)[0]);
    close_in(in);
  }
}

}  // namespace
