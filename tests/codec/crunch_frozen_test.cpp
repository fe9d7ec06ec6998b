// The full table's parse in pieces side by side (crunch_frozen_block, and crunch_block,
// which parses so) against the same parse in one chain of lookups: the same code stream,
// the same string left open and the same squeeze counts, for pieces of every size.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/crunch_split.h"
#include "support/codec_data.h"
#include "support/machine_data.h"

namespace {

struct Frozen {
  Bytes stream;
  uint32_t size = 0;
  int16_t half = 0;
  int16_t open = 0;
  std::vector<uint32_t> counts;
  bool operator==(const Frozen&) const = default;
};

// The encoder with its table filled from `data`, and the bytes it took to fill it.
struct Filled {
  std::unique_ptr<CrunchEncoder> e = std::make_unique<CrunchEncoder>();
  size_t taken = 0;
};

Filled fill(const Bytes& data) {
  Filled f;
  auto q = std::make_unique<SqueezeEncoder>();
  crunch_start(*f.e);
  squeeze_start(*q);
  f.taken = count_and_crunch_until_full(*f.e, *q, data.data(), data.size(), nullptr);
  return f;
}

// The rest of `data` through crunch_frozen_block from the filled encoder (copied), in
// blocks of `block` bytes, the codes written to a stream or only counted.
Frozen frozen(const Filled& f, const Bytes& data, size_t piece, size_t block, bool stream) {
  auto e = std::make_unique<CrunchEncoder>(*f.e);
  Frozen r;
  r.counts.assign(256, 0);
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  for (size_t at = f.taken; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    crunch_frozen_block(*e, data.data() + at, n, piece, r.counts.data(), stream ? &out : nullptr);
  }
  close_out(out);
  r.stream = sink;
  r.size = e->writer.size;
  r.half = e->writer.half;
  r.open = e->open_id;
  if (stream) {
    EXPECT_EQ(r.size - f.e->writer.size, r.stream.size());  // the filling was counted only
  }
  return r;
}

// How many of the pieces of `piece` bytes after the filling the true parse fails to meet
// within the piece (crunch_split's join, which crunch_frozen_block's follows).
size_t unmet_pieces(const Filled& f, const Bytes& data, size_t piece) {
  // The joins take each string's length from the encoder's own count: the table's lengths.
  uint16_t lengths[LZW_TABLE_SIZE];
  EXPECT_TRUE(lzw_string_lengths(f.e->table, lengths));
  for (int id = 0; id < LZW_TABLE_SIZE; ++id)
    EXPECT_EQ(f.e->id_length[id], lengths[f.e->id_slot[id]]) << "id " << id;
  auto p = std::make_unique<CrunchPiece>();
  CrunchJoin j;
  int prefix = f.e->open_id;
  size_t unmet = 0;
  for (size_t at = f.taken; at + piece <= data.size(); at += piece) {
    crunch_piece_parse(*f.e, data.data() + at, piece, *p);
    crunch_piece_join(*f.e, data.data() + at, piece, *p, prefix, j);
    unmet += j.rest == p->code_count && p->code_count > 0;
    prefix = j.open_id;
  }
  return unmet;
}

void expect_same_parse(const Bytes& data, const std::string& what) {
  const Filled f = fill(data);
  ASSERT_LT(f.taken, data.size()) << what << ": the table does not fill";
  const Frozen want = frozen(f, data, 0, data.size(), true);
  // Every piece size from 1 up, around the powers of two, and the size crunch_block chooses;
  // blocks small and large, so rounds end at every point of a block.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{17}, size_t{255},
                       size_t{256}, size_t{1000}, size_t{2047}, size_t{2048},
                       CRUNCH_PIECE_CHOSEN}) {
    for (size_t block : {size_t{9000}, data.size()}) {
      EXPECT_TRUE(frozen(f, data, piece, block, true) == want)
          << what << ", pieces of " << piece << ", blocks of " << block;
    }
  }
  const Frozen counted = frozen(f, data, CRUNCH_PIECE_CHOSEN, data.size(), false);
  EXPECT_EQ(counted.size, want.size) << what;
  EXPECT_EQ(counted.counts, want.counts) << what;
  EXPECT_TRUE(counted.stream.empty()) << what;
}

TEST(CrunchFrozen, GeneratedDataFillingTheTable) {
  expect_same_parse(text_like(600000, 11), "text");
  expect_same_parse(random_bytes(300000, 12), "random");
  expect_same_parse(ncr_encode(runs_data(800000, 13)), "NCR of runs");
  Bytes few;  // three byte values: long strings, many joins that meet late
  TestRng r(14);
  for (int k = 0; k < 400000; ++k) few.push_back(static_cast<uint8_t>(r.below(3)));
  expect_same_parse(few, "three values");
}

// Data where the piece's parse and the true one keep apart. The table is filled from
// random bytes with the rotations of a block B of L letters put in among them, never two
// together: it then holds every rotation of B and no longer run of B's letters. Over B
// repeated, a parse from any point takes strings of exactly L bytes, so two parses that come
// in at points apart by other than a multiple of L never meet.
Bytes rotations_then_repeats(size_t L, uint32_t seed) {
  TestRng r(seed);
  Bytes data;
  while (data.size() < 300000) {
    for (uint32_t k = 1 + r.below(3); k > 0; --k)
      data.push_back(static_cast<uint8_t>(L + r.below(256 - static_cast<uint32_t>(L))));
    const size_t from = r.below(static_cast<uint32_t>(L));
    for (size_t k = 0; k < L; ++k) data.push_back(static_cast<uint8_t>((from + k) % L));
  }
  for (size_t k = 0; data.size() < 3000000; ++k) data.push_back(static_cast<uint8_t>(k % L));
  return data;
}

TEST(CrunchFrozen, ParsesThatDoNotMeet) {
  for (size_t L : {size_t{2}, size_t{3}, size_t{7}}) {
    const Bytes data = rotations_then_repeats(L, static_cast<uint32_t>(30 + L));
    const Filled f = fill(data);
    const std::string what = "rotations of " + std::to_string(L);
    // Pieces of a length prime to L come in at every point of the period.
    EXPECT_GT(unmet_pieces(f, data, 2039), 100u) << what << ": the joins meet";
    expect_same_parse(data, what);
  }
}

// Input whose full table has a pair in the index's last entry and another pair of the same
// home wrapped round to entry 0, both then met in the frozen parse (which reads the entry
// after the home without wrapping). The pairs with home CRUNCH_INDEX_SIZE - 1: for a byte c
// whose mix ends in three 1 bits, the prefix id (CRUNCH_INDEX_SIZE - 1 ^ mix) >> 3. Random
// filler until the string of such an id is added, then that string and c eight times over
// (the parse falls into step with them), for two bytes; sought over seeds.
Bytes wrapped_pair_input(uint32_t seed) {
  constexpr uint32_t LAST = CRUNCH_INDEX_SIZE - 1;
  for (uint32_t s = seed;; ++s) {
    const Bytes pool = random_bytes(200000, s);
    size_t used = 0;
    auto e = std::make_unique<CrunchEncoder>();
    crunch_start(*e);
    Bytes data;
    auto feed = [&](uint8_t b) {
      data.push_back(b);
      crunch_byte(*e, b, nullptr);
    };
    std::vector<Bytes> met;  // each pair's string and byte, to meet again once the table is full
    bool wrapped = false;
    while (e->table.additions_left > 600 && used < pool.size() && !wrapped) {
      feed(pool[used++]);
      for (int c = 0; c < 256; ++c) {
        const uint32_t u = (LAST ^ CRUNCH_BYTE_MIX[c]) >> 3;
        if ((CRUNCH_BYTE_MIX[c] & 7) != 7 || u >= e->next_id) continue;  // id u not added yet
        if (crunch_find(*e, static_cast<int>(u), c) >= 0) continue;
        Bytes pair = lzw_string(e->table, e->id_slot[u]);
        pair.push_back(static_cast<uint8_t>(c));
        for (int k = 0; k < 8; ++k)
          for (uint8_t b : pair) feed(b);
        if (crunch_find(*e, static_cast<int>(u), c) < 0) continue;
        met.push_back(pair);
        wrapped = e->index[LAST] != 0 && e->index[0] != 0 &&
                  crunch_index_home(static_cast<uint32_t>(e->index[0]) >> 20,
                                    (e->index[0] >> 12) & 0xFF) == LAST;
        break;
      }
    }
    if (!wrapped) continue;
    while (e->table.additions_left > 0 && used < pool.size()) feed(pool[used++]);
    if (e->table.additions_left > 0) continue;
    for (int round = 0; round < 400; ++round) {
      for (const Bytes& pair : met)
        for (int k = 0; k < 4; ++k) data.insert(data.end(), pair.begin(), pair.end());
      data.insert(data.end(), pool.begin() + used, pool.begin() + used + 50);
      used += 50;
    }
    return data;
  }
}

TEST(CrunchFrozen, PairWrappedRoundTheIndex) {
  const Bytes data = wrapped_pair_input(40);
  expect_same_parse(data, "wrapped pair");
  Bytes want, got;
  {
    OutStream out;
    open_memory_out(out, want);
    auto e = std::make_unique<CrunchEncoder>();
    crunch_start(*e);
    for (uint8_t c : data) crunch_byte(*e, c, &out);
    crunch_finish(*e, &out);
    close_out(out);
  }
  OutStream out;
  open_memory_out(out, got);
  auto e = std::make_unique<CrunchEncoder>();
  crunch_start(*e);
  crunch_block(*e, data.data(), data.size(), &out);
  crunch_finish(*e, &out);
  close_out(out);
  EXPECT_TRUE(got == want);
}

// Generated headers and programs, as the packer sees them (NCR): the frozen parse of
// megabytes of varied data.
TEST(CrunchFrozen, HeadersAndBinaries) {
  expect_same_parse(ncr_encode(headers_and_binaries(12 << 20, 7)), "headers and binaries");
}

// The same on the machine's own headers and programs, where it has them.
TEST(CrunchFrozen, MachineFiles) {
  const Bytes data = machine_data(12 << 20);
  if (data.size() < (1 << 20)) GTEST_SKIP() << "no headers or libraries to read";
  expect_same_parse(ncr_encode(data), "machine files");
}

// crunch_block and count_and_crunch_block, which parse the full table in pieces, give the
// byte-at-a-time encoder's stream for inputs whose frozen part is split across blocks of
// many sizes.
TEST(CrunchFrozen, BlockEncodersEqualTheByteEncoder) {
  for (const Bytes& in : {ncr_encode(text_like(400000, 21)), ncr_encode(headers_and_binaries(4 << 20, 8))}) {
    auto e = std::make_unique<CrunchEncoder>();
    Bytes want;
    {
      OutStream out;
      open_memory_out(out, want);
      crunch_start(*e);
      for (uint8_t c : in) crunch_byte(*e, c, &out);
      crunch_finish(*e, &out);
      close_out(out);
    }
    TestRng r(22);
    for (bool count : {false, true}) {
      Bytes got;
      OutStream out;
      open_memory_out(out, got);
      auto q = std::make_unique<SqueezeEncoder>();
      crunch_start(*e);
      squeeze_start(*q);
      for (size_t at = 0; at < in.size();) {
        const size_t n = std::min<size_t>(in.size() - at, 1 + r.below(r.below(2) ? 300000 : 9000));
        if (count)
          count_and_crunch_block(*e, *q, in.data() + at, n, &out);
        else
          crunch_block(*e, in.data() + at, n, &out);
        at += n;
      }
      crunch_finish(*e, &out);
      close_out(out);
      EXPECT_TRUE(got == want) << in.size() << (count ? " counted" : "");
    }
  }
}

}  // namespace
