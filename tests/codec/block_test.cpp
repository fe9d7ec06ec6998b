// The block forms of the packing codecs give exactly the streams of the byte routines.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/crunch.h"
#include "codec/input.h"
#include "codec/ncr.h"
#include "codec/squeeze.h"
#include "support/reference/squeeze.h"
#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

// The encoder the tests here run (a caller owns its own).
SqueezeEncoder squeeze_encoder;

// Inputs that exercise runs around the 255 chunk, 0x90 bytes and plain text.
std::vector<Bytes> inputs() {
  std::vector<Bytes> v = {{}, {0x41}, {0x90}, {0x41, 0x41}, {0x41, 0x41, 0x41, 0x90}};
  for (size_t n : {254u, 255u, 256u, 257u, 509u, 510u, 511u, 765u, 1000u}) {
    v.push_back(Bytes(n, 0x42));
    v.push_back(Bytes(n, 0x90));
  }
  Bytes many;  // more than 65535 of one byte value: the weight saturates, the count goes on
  for (int i = 0; i < 70000; ++i) many.insert(many.end(), {0x41, 0x42, 0x41, 0x43});
  v.push_back(many);
  std::mt19937 rng(11);
  for (size_t n : {7u, 8u, 9u, 16u, 17u, 3000u}) {  // stretches of literals, some 0x90 and pairs
    Bytes b(n);
    for (uint8_t& c : b) c = static_cast<uint8_t>(0x20 + rng() % 90);
    v.push_back(b);
    for (size_t k = 0; k < n; k += 1 + rng() % 11) b[k] = rng() % 3 ? b[k ? k - 1 : 0] : 0x90;
    v.push_back(b);
  }
  Bytes stretches;  // runs of every length near the 16-byte steps and the 255 chunk
  for (size_t run : {3u, 15u, 16u, 17u, 31u, 32u, 33u, 239u, 254u, 255u, 256u, 270u, 271u, 4000u}) {
    for (int k = 0; k < 37; ++k) stretches.push_back(static_cast<uint8_t>(0x30 + (k * 7) % 50));
    stretches.insert(stretches.end(), run, static_cast<uint8_t>(run));
  }
  v.push_back(stretches);
  for (int k = 0; k < 40; ++k) {
    Bytes b;
    size_t target = rng() % 5000;
    while (b.size() < target) {
      uint8_t c = (rng() % 4 == 0) ? 0x90 : static_cast<uint8_t>(rng() % (k % 2 ? 4 : 256));
      size_t run = rng() % 8 == 0 ? rng() % 600 : 1 + rng() % 3;
      b.insert(b.end(), run, c);
    }
    v.push_back(b);
  }
  return v;
}

Bytes ncr_by_bytes(const Bytes& in) {
  InStream s;
  open_memory_in(s, in.data(), in.size());
  NcrByteEncoder e;
  Bytes out;
  for (int c; (c = ncr_next_byte(e, s)) >= 0;) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// Encodes in pieces of random sizes, so runs cross block boundaries.
Bytes ncr_by_blocks(const Bytes& in, std::mt19937& rng) {
  NcrEncoder e;
  Bytes out;
  size_t i = 0;
  while (i < in.size()) {
    size_t n = std::min<size_t>(in.size() - i, 1 + rng() % 700);
    Bytes part(ncr_block_room(n));
    part.resize(ncr_encode_block(e, in.data() + i, n, part.data()));
    out.insert(out.end(), part.begin(), part.end());
    i += n;
  }
  uint8_t tail[8];
  size_t m = ncr_encode_finish(e, tail);
  out.insert(out.end(), tail, tail + m);
  return out;
}

TEST(BlockCodecs, NcrBlocksEqualTheByteEncoder) {
  std::mt19937 rng(3);
  for (const Bytes& in : inputs()) ASSERT_EQ(ncr_by_blocks(in, rng), ncr_by_bytes(in)) << in.size();
}

// Inputs long enough to use up the 3840 additions, so the crunch blocks run on with the
// table full: random bytes (a string ends at nearly every byte), text, runs, and data whose
// strings crowd few byte values (long index probes).
std::vector<Bytes> long_inputs() {
  std::vector<Bytes> v = {random_bytes(60000, 21), text_like(300000, 22), runs_data(200000, 23)};
  Bytes few(150000);
  std::mt19937 rng(24);
  for (uint8_t& c : few) c = static_cast<uint8_t>(0x40 + rng() % 3);
  v.push_back(few);
  Bytes mixed = text_like(40000, 25);  // text, then random: the full table meets new data
  Bytes tail = random_bytes(40000, 26);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  v.push_back(mixed);
  return v;
}

// The crunched stream of `in` with crunch_byte, and its squeeze counts.
Bytes crunch_by_bytes(const Bytes& in, std::vector<uint32_t>& counts) {
  std::vector<uint8_t> sink;
  OutStream out;
  open_memory_out(out, sink);
  crunch_start(crunch_encoder);
  squeeze_start(squeeze_encoder);
  for (uint8_t c : in) {
    squeeze_count(squeeze_encoder, c);
    crunch_byte(crunch_encoder, c, &out);
  }
  crunch_finish(crunch_encoder, &out);
  close_out(out);
  EXPECT_EQ(crunch_encoder.writer.size, sink.size());
  counts.assign(squeeze_encoder.symbol_count, squeeze_encoder.symbol_count + SQUEEZE_SYMBOLS);
  return sink;
}

// The same through crunch_block or count_and_crunch_block, in pieces of random sizes (up
// to `most`), with or without an output stream (the size is then only counted).
Bytes crunch_by_blocks(const Bytes& in, bool count, bool stream, size_t most, std::mt19937& rng,
                       std::vector<uint32_t>& counts, uint32_t& size) {
  std::vector<uint8_t> sink;
  OutStream out;
  open_memory_out(out, sink);
  OutStream* o = stream ? &out : nullptr;
  crunch_start(crunch_encoder);
  squeeze_start(squeeze_encoder);
  for (size_t i = 0; i < in.size();) {
    size_t n = std::min<size_t>(in.size() - i, 1 + rng() % most);
    if (count)
      count_and_crunch_block(crunch_encoder, squeeze_encoder, in.data() + i, n, o);
    else
      crunch_block(crunch_encoder, in.data() + i, n, o);
    i += n;
  }
  crunch_finish(crunch_encoder, o);
  size = crunch_encoder.writer.size;
  close_out(out);
  counts.assign(squeeze_encoder.symbol_count, squeeze_encoder.symbol_count + SQUEEZE_SYMBOLS);
  for (int s = 0; s < 256 && count; ++s) {
    EXPECT_EQ(squeeze_encoder.nodes[s].weight, std::min<uint32_t>(counts[s], SQUEEZE_MAX_WEIGHT));
  }
  return sink;
}

TEST(BlockCodecs, CrunchBlocksEqualTheByteEncoder) {
  std::mt19937 rng(5);
  std::vector<Bytes> crunched;  // what the crunch encoder is given: NCR streams
  for (const Bytes& raw : inputs()) crunched.push_back(ncr_by_bytes(raw));
  for (const Bytes& raw : long_inputs()) crunched.push_back(ncr_by_bytes(raw));
  // and streams that meet the string in slot 4095 followed by 0xFF (added and met again, and
  // met in the full table without being in it), and the last string added followed by 0xFF,
  // the pair whose index key takes all 32 bits.
  crunched.push_back(last_slot_pair_input(mid_square_hash, true, 27));
  crunched.push_back(last_slot_pair_input(mid_square_hash, false, 28));
  crunched.push_back(last_id_pair_input(29));
  for (const Bytes& in : crunched) {
    std::vector<uint32_t> want_counts, counts;
    Bytes want = crunch_by_bytes(in, want_counts);
    ASSERT_EQ(want, crunch_by_table(in)) << in.size();
    for (bool count : {false, true}) {
      for (size_t most : {size_t{900}, size_t{70000}}) {
        uint32_t size = 0;
        ASSERT_EQ(crunch_by_blocks(in, count, true, most, rng, counts, size), want) << in.size();
        EXPECT_EQ(size, want.size());
        if (count) {
          EXPECT_EQ(counts, want_counts);
        }
        EXPECT_TRUE(crunch_by_blocks(in, count, false, most, rng, counts, size).empty());
        EXPECT_EQ(size, want.size());
      }
    }
  }
}

TEST(BlockCodecs, SqueezeBlocksEqualTheByteWriter) {
  std::vector<Bytes> all = inputs();
  all.push_back(text_like(STREAM_BUFFER_SIZE * 5 / 2, 27));  // more than one block in memory
  for (const Bytes& raw : all) {
    Bytes ncr = ncr_by_bytes(raw);
    auto plan = [&](bool blocks) {
      squeeze_start(squeeze_encoder);
      if (blocks) {
        crunch_start(crunch_encoder);
        count_and_crunch_block(crunch_encoder, squeeze_encoder, ncr.data(), ncr.size(), nullptr);
      } else
        for (uint8_t c : ncr) squeeze_count(squeeze_encoder, c);
      return squeeze_plan(squeeze_encoder);
    };
    auto write = [&](bool blocks) {
      std::vector<uint8_t> sink;
      OutStream out;
      open_memory_out(out, sink);
      InStream in;
      open_memory_in(in, raw.data(), raw.size());
      InputCount read;
      int32_t n = blocks ? squeeze_write_blocks(squeeze_encoder, in, out, read) : squeeze_write(squeeze_encoder, in, out);
      close_out(out);
      EXPECT_EQ(static_cast<size_t>(n), sink.size());
      return sink;
    };
    int32_t predicted = plan(false);
    Bytes by_bytes = write(false);
    ASSERT_EQ(plan(true), predicted) << raw.size();
    Bytes by_blocks = write(true);
    ASSERT_EQ(by_blocks, by_bytes) << raw.size();
    EXPECT_EQ(static_cast<int32_t>(by_blocks.size()), predicted);
  }
}

}  // namespace
