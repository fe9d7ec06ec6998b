// Packing and unpacking a large file on several threads gives what one thread gives: the
// same body, sizes and checksum; the same bytes, status, checksum and stream position, for
// sound and damaged crunched bodies alike.
#include "archive/crunch_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/pack.h"
#include "codec/crc16.h"
#include "archive/unpack.h"
#include "commands/entries.h"
#include "host/workers.h"
#include "support/codec_data.h"
#include "support/machine_data.h"
#include "support/test_util.h"
#include "pack_fixture.h"

namespace {

constexpr int THREAD_COUNTS[] = {1, 2, 15};

const auto packer = make_packer();
const std::unique_ptr<Unpacker> unpacker = make_unpacker();

struct Packed {
  PackResult result;
  int64_t crunched = -1;  // as the analysis measured it, whichever method won
  Bytes body;
  bool operator==(const Packed& o) const {
    return result.method == o.result.method && result.packed_size == o.result.packed_size &&
           result.crc == o.result.crc && result.unpacked_size == o.result.unpacked_size &&
           crunched == o.crunched && body == o.body;
  }
};

// From memory, or from `file` (written with the data first): a file's pieces past the first
// are read by the jobs themselves where they can be cut without reading them.
Packed pack_with(const Bytes& data, int threads, int64_t memory_bound, const std::string& file = "",
                 WorkerPool* workers = nullptr) {
  InStream in;
  if (file.empty()) {
    open_memory_in(in, data.data(), data.size());
  } else {
    write_file(file, data);
    EXPECT_TRUE(open_read_path(in, file));
  }
  Packed p;
  OutStream out;
  open_memory_out(out, p.body);
  PackSeam seam;
  seam.crunch_memory_bound = memory_bound;
  seam.crunched_measured = &p.crunched;
  PackSettings settings = pack_settings(nullptr, nullptr);
  settings.notes.emit = nullptr;
  settings.threads = threads;
  settings.workers = workers;
  p.result = pack_file(*packer, in, out, settings, &seam);
  close_out(out);
  if (!file.empty()) close_in(in);
  return p;
}

class CrunchParallelPack : public PackDefaults {};

// Bytes of a skewed spread with no strings worth a code, with stretches of text between
// them: squeezing wins.
Bytes skewed_and_text(size_t n) {
  TestRng r(16);
  Bytes b;
  while (b.size() < n) {
    for (int k = 0; k < 3000; ++k) {  // the lower of two random bytes: 7.3 bits of 8
      const uint32_t x = r.below(256), y = r.below(256);
      b.push_back(static_cast<uint8_t>(x < y ? x : y));
    }
    const Bytes text = text_like(200 + r.below(800), r.next());
    b.insert(b.end(), text.begin(), text.end());
  }
  b.resize(n);
  return b;
}

// Random stretches between runs of one byte, some longer than a piece: only run-length
// packing gains (at 20 MiB every byte's squeeze weight is saturated, so squeezing the
// evened-out stream takes more than 8 bits a byte).
Bytes noise_and_runs(size_t n) {
  TestRng r(15);
  Bytes b;
  while (b.size() < n) {
    const Bytes noise = random_bytes(2000 + r.below(2000), r.next());
    b.insert(b.end(), noise.begin(), noise.end());
    b.insert(b.end(), r.below(1500) == 0 ? 600000 + r.below(1000) : 100 + r.below(300),
             static_cast<uint8_t>(r.below(255)));
  }
  b.resize(n);
  return b;
}

// Files past the size where the threads start: what wins is the same, and so is the
// crunched form the analysis measured, in memory or in the work file.
TEST_F(CrunchParallelPack, AnyThreadCountPacksTheSameBody) {
  struct Case {
    const char* what;
    Bytes data;
  };
  Case cases[] = {
      {"text", text_like(9 << 20, 11)},
      {"random", random_bytes(5 << 20, 12)},
      {"runs", runs_data(20 << 20, 13)},
      {"headers and binaries", headers_and_binaries(16 << 20, 14)},
      {"noise and runs", noise_and_runs(20 << 20)},
      {"skewed bytes and text", skewed_and_text(12 << 20)},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.data.size(), static_cast<size_t>(CRUNCH_PARALLEL_MIN_INPUT)) << c.what;
    for (int64_t bound : {int64_t{0}, CRUNCH_MEMORY_BOUND}) {
      const Packed one = pack_with(c.data, 1, bound);
      ASSERT_TRUE(one.result.consistent);
      for (int threads : THREAD_COUNTS) {
        const Packed many = pack_with(c.data, threads, bound);
        EXPECT_TRUE(many == one) << c.what << ", " << threads << " threads, bound " << bound;
        const Packed from_file = pack_with(c.data, threads, bound, dir.file("F.DAT"));
        EXPECT_TRUE(from_file == one) << c.what << " from a file, " << threads << " threads, bound " << bound;
      }
    }
  }
  EXPECT_EQ(pack_with(cases[0].data, 15, CRUNCH_MEMORY_BOUND).result.method, METHOD_CRUNCHED);
  EXPECT_EQ(pack_with(cases[4].data, 15, CRUNCH_MEMORY_BOUND).result.method, METHOD_PACKED);
  EXPECT_EQ(pack_with(cases[5].data, 15, CRUNCH_MEMORY_BOUND).result.method, METHOD_SQUEEZED);
}

// The same on the machine's own headers and programs, where it has them.
TEST_F(CrunchParallelPack, MachineFilesPackTheSameBody) {
  const Bytes data = machine_data(16 << 20);
  if (data.size() < static_cast<size_t>(CRUNCH_PARALLEL_MIN_INPUT)) GTEST_SKIP() << "no headers or libraries to read";
  const Packed one = pack_with(data, 1, CRUNCH_MEMORY_BOUND);
  ASSERT_TRUE(one.result.consistent);
  for (int threads : THREAD_COUNTS)
    EXPECT_TRUE(pack_with(data, threads, CRUNCH_MEMORY_BOUND) == one) << threads << " threads";
}

// The pieces on the threads of a pool the command lends, which other work shares (as the
// files an add packs ahead): each method's body is the one-thread body, the other work is
// all done, and the pool is left as it was lent (nothing of the pieces' queued there).
TEST_F(CrunchParallelPack, ALentPoolPacksTheSameBody) {
  const Bytes crunched = text_like(9 << 20, 11), packed = noise_and_runs(20 << 20),
              squeezed = skewed_and_text(12 << 20);
  for (int threads : {2, 15}) {
    WorkerPool pool;
    start_workers(pool, threads);
    std::atomic<int> other{0};
    for (int k = 0; k < 200; ++k)
      submit(pool, [&other] {
        volatile long v = 0;
        for (int i = 0; i < 200000; ++i) v = v + i;
        ++other;
      });
    for (const Bytes* data : {&crunched, &packed, &squeezed}) {
      const Packed one = pack_with(*data, 1, CRUNCH_MEMORY_BOUND);
      const Packed lent = pack_with(*data, threads, CRUNCH_MEMORY_BOUND, dir.file("F.DAT"), &pool);
      EXPECT_TRUE(lent == one) << threads << " threads, method " << one.result.method;
    }
    stop_workers(pool);
    EXPECT_EQ(other.load(), 200);
  }
}

// A file that crunches badly at first (so that its crunched output, once past what memory
// holds, is not kept) and so well later that crunching wins after all: text that fills the
// string table, noise, then text again. The second pass crunches it again, giving the body
// one thread gives when it keeps all of it.
TEST_F(CrunchParallelPack, CrunchingThatWinsLateIsMadeAgain) {
  Bytes data = text_like(20 * 1024, 21);
  for (const Bytes& more : {random_bytes(200 * 1024, 22), text_like(12 << 20, 23)})
    data.insert(data.end(), more.begin(), more.end());
  const Packed kept = pack_with(data, 1, CRUNCH_MEMORY_BOUND);
  ASSERT_EQ(kept.result.method, METHOD_CRUNCHED);
  for (int threads : THREAD_COUNTS) {
    const Packed again = pack_with(data, threads, 64 * 1024);
    EXPECT_TRUE(again == kept) << threads << " threads";
  }
}

// The analysis of `data` in blocks of `block` bytes on `threads` threads: its NCR length,
// code stream and byte counts.
struct Analysis {
  int64_t ncr_length = 0;
  Bytes stream;
  std::vector<uint32_t> counts;
  uint16_t crc = 0;  // of the file's bytes, and their number
  uint32_t length = 0;
  bool operator==(const Analysis&) const = default;
};

Analysis analyse(const Bytes& data, int threads, size_t block) {
  const auto e = std::make_unique<CrunchEncoder>();
  const auto q = std::make_unique<SqueezeEncoder>();
  Analysis a;
  OutStream out;
  open_memory_out(out, a.stream);
  crunch_start(*e);
  squeeze_start(*q);
  CrunchParallel cp;
  crunch_parallel_start(cp, threads, static_cast<int64_t>(data.size()), 0);
  if (threads > 1) {
    EXPECT_EQ(cp.threads, threads);
    for (size_t i = 0; i < data.size(); i += block)
      crunch_parallel_input(cp, *e, *q, data.data() + i, std::min(block, data.size() - i), &out);
    InputCount read;
    a.ncr_length = crunch_parallel_end(cp, *e, *q, &out, read);
    a.crc = read.crc;
    a.length = read.length;
  } else {
    const Bytes ncr = ncr_encode(data);
    count_and_crunch_block(*e, *q, ncr.data(), ncr.size(), &out);
    a.ncr_length = static_cast<int64_t>(ncr.size());
    a.crc = crc16_block(0, data.data(), data.size());
    a.length = static_cast<uint32_t>(data.size());
  }
  crunch_finish(*e, &out);
  close_out(out);
  a.counts.assign(q->symbol_count, q->symbol_count + 256);
  return a;
}

// Runs that cross the points where the file is cut into pieces: pieces that are one run
// (cut at a chunk of 255), runs of 0x90, a run going on when the table has just filled,
// in blocks of several sizes.
TEST(CrunchParallelAnalysis, RunsAcrossPieces) {
  auto run = [](Bytes& d, size_t n, uint8_t b) { d.insert(d.end(), n, b); };
  Bytes d = text_like(20000, 31);  // the table fills here
  run(d, 3 << 20, 0x00);
  Bytes more = text_like(700000, 32);
  d.insert(d.end(), more.begin(), more.end());
  run(d, (1 << 20) + 17, 0x90);
  run(d, 600000, 0x41);
  run(d, 1, 0x42);
  run(d, 524288 * 2 + 255, 0x41);
  more = runs_data(3 << 20, 33);
  d.insert(d.end(), more.begin(), more.end());
  Bytes late = text_like(6000, 34);  // a run that starts just before the table fills
  run(late, 2 << 20, 0x20);
  more = random_bytes(1 << 20, 35);
  late.insert(late.end(), more.begin(), more.end());
  for (const Bytes* data : {&d, &late}) {
    const Analysis one = analyse(*data, 1, 0);
    for (int threads : {2, 15})
      for (size_t block : {size_t{1000}, size_t{77777}, STREAM_BUFFER_SIZE})
        EXPECT_TRUE(analyse(*data, threads, block) == one) << threads << " threads, blocks of " << block;
  }
}

struct Unpacked {
  UnpackStatus status;
  Bytes out;
  uint16_t crc;
  uint32_t packed_left;
  int64_t position;
  uint16_t repeat_byte;  // what the NCR decoder carries to the next entry
  int16_t old_code;      // the uncrunch decoder as it ends
  uint16_t final_char;
  int16_t half;
  bool operator==(const Unpacked&) const = default;
};

// Unpacks `stream` from its start as an entry of `method` with packed_size `packed` and
// checksum `crc`, from memory or through a file (whose reads come a buffer at a time).
Unpacked unpack_with(const Bytes& stream, int method, uint32_t packed, uint16_t crc, int threads,
                     const std::string& file = "") {
  InStream in;
  if (file.empty()) {
    open_memory_in(in, stream.data(), stream.size());
  } else {
    write_file(file, stream);
    EXPECT_TRUE(open_read(in, file));
  }
  EntryHeader h;
  std::strcpy(h.name, "FILE.DAT");
  h.packed_size = static_cast<int32_t>(packed);
  h.crc = crc;
  h.method = static_cast<int8_t>(method);
  Unpacked u{};
  OutStream out;
  open_memory_out(out, u.out);
  unpacker->threads = threads;
  unpacker->ncr.repeat_byte = 0;
  u.status = unpack_body(*unpacker, in, &out, h, method);
  u.crc = unpacker->output.crc;
  u.packed_left = unpacker->packed_left;
  u.position = in_tell(in);
  u.repeat_byte = unpacker->ncr.repeat_byte;
  u.old_code = unpacker->uncrunch.old_code;
  u.final_char = unpacker->uncrunch.final_char;
  u.half = unpacker->uncrunch.reader.half;
  close_out(out);
  if (!file.empty()) close_in(in);
  unpacker->threads = 1;
  return u;
}

// The crunched stream of `data` under the method's hash, as one pass of the encoder gives it.
Bytes crunch_of(const Bytes& data, bool multiplicative) {
  const auto e = std::make_unique<CrunchEncoder>();
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  crunch_start_hash(*e, multiplicative ? multiplicative_hash : mid_square_hash);
  crunch_block(*e, data.data(), data.size(), &out);
  crunch_finish(*e, &out);
  close_out(out);
  return sink;
}

void expect_same_unpacking(const Bytes& stream, int method, uint32_t packed, uint16_t crc,
                           const std::string& what, const std::string& file = "") {
  const Unpacked one = unpack_with(stream, method, packed, crc, 1, file);
  for (int threads : THREAD_COUNTS)
    EXPECT_TRUE(unpack_with(stream, method, packed, crc, threads, file) == one)
        << what << ", " << threads << " threads";
}

TEST(CrunchParallelUnpack, SoundBodiesOfEachMethod) {
  TempDir dir;
  const Bytes data = text_like(6 << 20, 21);
  const Bytes ncr = ncr_encode(data);
  const uint16_t crc = crc_of(data);
  const Bytes after = hex("1A 02 41 42 43");  // the next entry: never read
  for (int method : {METHOD_CRUNCHED_OLD, METHOD_CRUNCHED, METHOD_CRUNCHED_MULT}) {
    Bytes stream = crunch_of(method == METHOD_CRUNCHED_OLD ? data : ncr,
                             method == METHOD_CRUNCHED_MULT);
    const uint32_t packed = static_cast<uint32_t>(stream.size());
    ASSERT_GE(packed, UNCRUNCH_PARALLEL_MIN_PACKED);
    stream.insert(stream.end(), after.begin(), after.end());
    const Unpacked u = unpack_with(stream, method, packed, crc, 15);
    EXPECT_EQ(u.status, UnpackStatus::OK) << method;
    EXPECT_TRUE(u.out == data) << method;
    EXPECT_EQ(u.position, static_cast<int64_t>(packed)) << method;
    expect_same_unpacking(stream, method, packed, crc, "method " + std::to_string(method));
    expect_same_unpacking(stream, method, packed, crc, "from a file", dir.file("E.DAT"));
  }
}

// Packed (NCR) bodies: sound, with a run at the start that repeats the entry before's last
// literal, cut short, and arbitrary bytes (0x90 pairs, a lone 0x90 at the end).
TEST(CrunchParallelUnpack, PackedBodies) {
  TempDir dir;
  const Bytes data = runs_data(40 << 20, 24);
  Bytes body = ncr_encode(data);
  ASSERT_GE(body.size(), static_cast<size_t>(NCR_PARALLEL_MIN_PACKED));
  const uint32_t packed = static_cast<uint32_t>(body.size());
  const Unpacked u = unpack_with(body, METHOD_PACKED, packed, crc_of(data), 15);
  EXPECT_EQ(u.status, UnpackStatus::OK);
  EXPECT_TRUE(u.out == data);
  expect_same_unpacking(body, METHOD_PACKED, packed, crc_of(data), "sound");
  expect_same_unpacking(body, METHOD_PACKED, packed, crc_of(data), "from a file", dir.file("P.DAT"));
  const Bytes cut(body.begin(), body.begin() + static_cast<long>(body.size() / 2));
  expect_same_unpacking(cut, METHOD_PACKED, packed, crc_of(data), "cut short", dir.file("C.DAT"));
  body.insert(body.begin(), {0x90, 0x20});
  expect_same_unpacking(body, METHOD_PACKED, packed + 2, 0, "a run first");
  TestRng r(25);
  Bytes noise(5 << 20);
  for (auto& c : noise) c = r.below(4) == 0 ? NCR_DLE : static_cast<uint8_t>(r.next());
  noise.back() = NCR_DLE;
  expect_same_unpacking(noise, METHOD_PACKED, static_cast<uint32_t>(noise.size()), 0, "noise");
}

// Damage early (while the table fills) and late, a body cut short by the end of the file,
// and a budget that ends inside a code: each ends as with one thread.
TEST(CrunchParallelUnpack, DamagedAndShortBodies) {
  TempDir dir;
  const Bytes data = ncr_encode(headers_and_binaries(6 << 20, 22));
  const Bytes stream = crunch_of(data, false);
  const uint32_t packed = static_cast<uint32_t>(stream.size());
  const uint16_t crc = crc_of(data);
  TestRng r(23);
  for (size_t at : {size_t{100}, size_t{3000}, size_t{9000}, stream.size() / 2, stream.size() - 2}) {
    Bytes bad = stream;
    for (int k = 0; k < 8; ++k) bad[std::min(bad.size() - 1, at + r.below(64))] ^= static_cast<uint8_t>(1 + r.below(255));
    expect_same_unpacking(bad, METHOD_CRUNCHED_OLD, packed, crc, "damage at " + std::to_string(at));
  }
  for (size_t cut : {stream.size() / 3, stream.size() / 3 + 1, stream.size() / 3 + 2}) {
    const Bytes shorter(stream.begin(), stream.begin() + static_cast<long>(cut));
    expect_same_unpacking(shorter, METHOD_CRUNCHED, packed, crc, "file cut at " + std::to_string(cut),
                          dir.file("S.DAT"));
    expect_same_unpacking(stream, METHOD_CRUNCHED, static_cast<uint32_t>(cut), crc,
                          "budget of " + std::to_string(cut));
  }
  // Random bodies: codes that name free slots early on give tables of odd strings.
  for (int round = 0; round < 6; ++round) {
    const Bytes noise = random_bytes((1 << 20) + r.below(1 << 20), r.next());
    expect_same_unpacking(noise, round % 2 ? METHOD_CRUNCHED : METHOD_CRUNCHED_MULT,
                          static_cast<uint32_t>(noise.size()), 0, "noise " + std::to_string(round));
  }
}

// A string that leads back to itself, made while the table fills: a body that names it
// after the table is full ends in "Stack overflow" after the same bytes, on any count of
// threads, and one that never names it decodes in full.
TEST(CrunchParallelUnpack, LoopingStringEndsAsWithOneThread) {
  LzwTable t;
  int s = 0, x = 0;
  ASSERT_TRUE(find_self_looping_slot(t, s, x));
  const int a = lzw_lookup(t, NO_PREDECESSOR, 'A');
  const int b = lzw_lookup(t, NO_PREDECESSOR, 'B');
  std::vector<int> codes = {s, lzw_lookup(t, NO_PREDECESSOR, x)};
  while (codes.size() < 1000000) codes.push_back(codes.size() % 3 ? a : b);
  for (bool named : {false, true}) {
    if (named) codes.push_back(s);
    for (int k = 0; k < 1000; ++k) codes.push_back(a);
    const Bytes sink = codes_to_bytes(codes);
    const Unpacked one = unpack_with(sink, METHOD_CRUNCHED_OLD, static_cast<uint32_t>(sink.size()), 0, 1);
    EXPECT_EQ(one.status, named ? UnpackStatus::STACK_OVERFLOW : UnpackStatus::BAD_CRC);
    expect_same_unpacking(sink, METHOD_CRUNCHED_OLD, static_cast<uint32_t>(sink.size()), 0,
                          named ? "named" : "never named");
  }
}

}  // namespace
