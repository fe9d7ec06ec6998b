#include "archive/unsqueeze_parallel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec/unsqueeze_split.h"
#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

struct Outcome {
  UnpackStatus status;
  uint16_t crc;
  Bytes out;
  int64_t position;
  uint16_t repeat_byte;
  bool operator==(const Outcome&) const = default;
};

// Unpacks the squeezed entry at the start of `stream` (packed_size `packed`) with a copy of
// `carried` (the state earlier entries left), in order or in pieces.
Outcome unpack(const Bytes& stream, int32_t packed, uint16_t crc, const Unpacker& carried,
               WorkerPool* pool, int workers, size_t piece, size_t most_output = NCR_PIECE_OUTPUT) {
  auto u = std::make_unique<Unpacker>(carried);
  InStream in;
  open_memory_in(in, stream.data(), stream.size());
  EntryHeader h;
  std::strcpy(h.name, "BIG.DAT");
  h.method = METHOD_SQUEEZED;
  h.packed_size = packed;
  h.crc = crc;
  Outcome o;
  OutStream out;
  open_memory_out(out, o.out);
  o.status = pool ? unpack_squeezed_parallel(*u, in, &out, h, *pool, workers, piece, most_output)
                  : unpack_body(*u, in, &out, h, METHOD_SQUEEZED);
  close_out(out);
  o.crc = u->output.crc;
  o.position = in_tell(in);
  o.repeat_byte = u->ncr.repeat_byte;
  return o;
}

struct Case {
  std::string what;
  Bytes stream;    // the entry's bytes and what follows it in the file
  int32_t packed;  // its packed_size
  uint16_t crc;
};

Case squeezed(const std::string& what, const Bytes& data, const Bytes& after = random_bytes(2000, 3)) {
  Case c{what, squeeze_for_test(ncr_encode(data)), 0, crc_of(data)};
  c.packed = static_cast<int32_t>(c.stream.size());
  c.stream.insert(c.stream.end(), after.begin(), after.end());
  return c;
}

// The machine's own files, some MiB of them where it has them: binaries, whose codes are
// long. Shorter than n when they are missing.
Bytes machine_bytes(size_t n) {
  Bytes b;
  for (const char* f : {"/usr/bin/cmake", "/usr/bin/perl", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                        "/usr/bin/bash"}) {
    if (!path_exists(f)) continue;
    Bytes one = read_file(f);
    b.insert(b.end(), one.begin(), one.end());
    if (b.size() >= n) break;
  }
  if (b.size() > n) b.resize(n);
  return b;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back(squeezed("text", text_like(600000, 1)));
  all.push_back(squeezed("runs", runs_data(400000, 2)));
  all.push_back(squeezed("random", random_bytes(300000, 3)));
  all.push_back(squeezed("binaries", binary_like(1500000, 12)));
  all.push_back(squeezed("a few bytes", hex("41 42 43")));
  all.push_back(squeezed("a little text", text_like(20000, 13)));
  // NCR streams where a piece's decoding finds no point to start apart (all 90 00), and
  // where runs give far more bytes than symbols.
  all.push_back(squeezed("0x90 bytes", Bytes(300000, 0x90)));
  all.push_back(squeezed("long runs", Bytes(3000000, 0x41)));
  {
    Case c = squeezed("bytes changed", text_like(300000, 4));
    TestRng r(5);
    for (int k = 0; k < 30; ++k) c.stream[600 + r.below(static_cast<uint32_t>(c.packed - 600))] ^= 0x24;
    all.push_back(c);
  }
  {
    Case c = squeezed("the file ends in the codes", text_like(300000, 6), {});
    c.stream.resize(c.stream.size() / 2);
    all.push_back(c);
  }
  {
    Case c = squeezed("packed size short of the codes", text_like(300000, 7));
    c.packed /= 3;
    all.push_back(c);
  }
  {
    Case c = squeezed("packed size past the codes", text_like(300000, 7));
    c.packed += 1000;
    all.push_back(c);
  }
  {
    // No end symbol reachable: decoding goes on to the budget's end, into the next bytes.
    Case c{"no end in the tree", hex("02 00 BD FF 01 00 BE FF BC FF"), 0, 0};
    Bytes codes = random_bytes(20000, 8);
    c.stream.insert(c.stream.end(), codes.begin(), codes.end());
    c.packed = static_cast<int32_t>(c.stream.size() - 500);
    all.push_back(c);
  }
  {
    // A child naming node 300 ends the stream where a code leads there.
    Case c{"a child past the table", hex("02 00 BD FF 01 00 BE FF 2C 01"), 0, 0};
    Bytes codes = random_bytes(20000, 9);
    c.stream.insert(c.stream.end(), codes.begin(), codes.end());
    c.packed = static_cast<int32_t>(c.stream.size());
    all.push_back(c);
  }
  {
    // Node 1 names node 0: a cycle; the codes are never cut.
    Case c{"a cycle", hex("02 00 BD FF 01 00 BE FF 00 00"), 0, 0};
    Bytes codes = random_bytes(20000, 10);
    c.stream.insert(c.stream.end(), codes.begin(), codes.end());
    c.packed = static_cast<int32_t>(c.stream.size());
    all.push_back(c);
  }
  {
    // Node 0 leads to node 1, which the entry does not write: the carried one.
    Case c{"a node of an earlier entry", hex("01 00 BE FF 01 00"), 0, 0};
    Bytes codes = random_bytes(20000, 12);
    c.stream.insert(c.stream.end(), codes.begin(), codes.end());
    c.packed = static_cast<int32_t>(c.stream.size());
    all.push_back(c);
  }
  return all;
}

// In pieces as small as one byte (a code then spans several pieces; small streams only) and
// as large as the real ones, on 1, 2 and 15 threads: the result is unpack_body's.
TEST(UnsqueezeParallel, EqualsUnpackingInOrder) {
  // The state earlier entries left: a tree of their own (its node 1 is (C, end)), and a
  // repeat byte.
  auto carried = make_unpacker();
  {
    const Bytes tree = hex("02 00 BD FF 01 00 BC FF FF FE");
    auto scratch = make_unpacker();
    EntryHeader h;
    h.method = METHOD_SQUEEZED;
    h.packed_size = static_cast<int32_t>(tree.size());
    InStream in;
    open_memory_in(in, tree.data(), tree.size());
    unpack_body(*carried, in, nullptr, h, METHOD_SQUEEZED);
    carried->ncr.repeat_byte = 0x37;
  }
  const std::vector<Case> all = cases();
  for (int threads : {1, 2, 15}) {
    WorkerPool pool;
    start_workers(pool, threads);
    for (const Case& c : all) {
      const Outcome want = unpack(c.stream, c.packed, c.crc, *carried, nullptr, 0, 0);
      const bool small = c.stream.size() < 40000;
      for (size_t piece : small ? std::vector<size_t>{1, 7, 64, 4096} : std::vector<size_t>{4096, 65536, SQUEEZE_PIECE}) {
        // A small output bound for the workers' NCR decoding too, on one piece size.
        const size_t most_output = piece == 4096 ? 1000 : NCR_PIECE_OUTPUT;
        const Outcome got = unpack(c.stream, c.packed, c.crc, *carried, &pool, threads, piece, most_output);
        const std::string what = c.what + ", pieces of " + std::to_string(piece) + ", " +
                                 std::to_string(threads) + " threads";
        EXPECT_EQ(got.status, want.status) << what;
        EXPECT_EQ(got.crc, want.crc) << what;
        EXPECT_EQ(got.position, want.position) << what;
        EXPECT_EQ(got.repeat_byte, want.repeat_byte) << what;
        EXPECT_TRUE(got.out == want.out) << what << ": " << got.out.size() << " bytes, not " << want.out.size();
      }
    }
    stop_workers(pool);
  }
}

// The same on the machine's own binaries, where it has them: each count gives the bytes.
TEST(UnsqueezeParallel, MachineFilesEqualUnpackingInOrder) {
  const Bytes data = machine_bytes(1500000);
  if (data.size() < 1500000) GTEST_SKIP() << "no programs to read";
  const Case c = squeezed("machine files", data);
  const auto fresh = make_unpacker();
  const Outcome want = unpack(c.stream, c.packed, c.crc, *fresh, nullptr, 0, 0);
  EXPECT_EQ(want.status, UnpackStatus::OK);
  EXPECT_TRUE(want.out == data);
  for (int threads : {2, 15}) {
    WorkerPool pool;
    start_workers(pool, threads);
    const Outcome got = unpack(c.stream, c.packed, c.crc, *fresh, &pool, threads, SQUEEZE_PIECE);
    EXPECT_EQ(got.status, want.status) << threads;
    EXPECT_TRUE(got.out == want.out) << threads;
    stop_workers(pool);
  }
}

TEST(UnsqueezeParallel, TreeDepth) {
  struct DepthCase {
    const char* tree;
    int depth;
  };
  const DepthCase depths[] = {
      {"00 00", 1},                                   // the preset root
      {"01 00 BE FF FF FE", 1},
      {"02 00 BD FF 01 00 BE FF FF FE", 2},
      {"03 00 01 00 02 00 BE FF FF FE BD FF FF FE", 2},
      {"03 00 01 00 02 00 02 00 FF FE BD FF FF FE", 3},  // node 2 reached twice
      {"02 00 BD FF 01 00 BE FF 00 00", -1},           // node 1 leads back to the root
      {"01 00 01 00 FF FE", -1},                        // node 1 (carried, zeros) leads to the root
  };
  for (const DepthCase& d : depths) {
    auto u = std::make_unique<UnsqueezeDecoder>();
    Bytes b = hex(d.tree);
    InStream in;
    open_memory_in(in, b.data(), b.size());
    ASSERT_TRUE(unsqueeze_start(*u, in, 0));
    EXPECT_EQ(unsqueeze_tree_depth(*u), d.depth) << d.tree;
  }
}

}  // namespace
