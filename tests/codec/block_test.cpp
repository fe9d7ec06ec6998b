// The block forms of the packing codecs give exactly the streams of the byte routines.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/block.h"
#include "codec/crunch.h"
#include "codec/input.h"
#include "codec/ncr.h"
#include "codec/squeeze.h"
#include "support/test_util.h"

namespace {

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
  ncr_encoder_reset();
  Bytes out;
  for (int c; (c = ncr_next_byte(s)) >= 0;) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// Encodes in pieces of random sizes, so runs cross block boundaries.
Bytes ncr_by_blocks(const Bytes& in, std::mt19937& rng) {
  NcrBlockEncoder e;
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

TEST(BlockCodecs, CrunchBlocksEqualTheByteEncoder) {
  std::mt19937 rng(5);
  for (const Bytes& raw : inputs()) {
    Bytes in = ncr_by_bytes(raw);
    std::vector<uint8_t> one, two;
    OutStream a, b;
    open_memory_out(a, one);
    crunch_start();
    for (uint8_t c : in) crunch_byte(c, &a);
    crunch_finish(&a);
    uint32_t size_one = crunched_size;
    close_out(a);
    open_memory_out(b, two);
    crunch_start();
    for (size_t i = 0; i < in.size();) {
      size_t n = std::min<size_t>(in.size() - i, 1 + rng() % 900);
      crunch_block(in.data() + i, n, &b);
      i += n;
    }
    crunch_finish(&b);
    EXPECT_EQ(crunched_size, size_one);
    close_out(b);
    ASSERT_EQ(two, one) << raw.size();
  }
}

TEST(BlockCodecs, SqueezeBlocksEqualTheByteWriter) {
  for (const Bytes& raw : inputs()) {
    Bytes ncr = ncr_by_bytes(raw);
    auto plan = [&](bool blocks) {
      squeeze_start();
      if (blocks)
        squeeze_count_block(ncr.data(), ncr.size());
      else
        for (uint8_t c : ncr) squeeze_count(c);
      return squeeze_plan();
    };
    auto write = [&](bool blocks) {
      std::vector<uint8_t> sink;
      OutStream out;
      open_memory_out(out, sink);
      InStream in;
      open_memory_in(in, raw.data(), raw.size());
      ncr_encoder_reset();
      int32_t n = blocks ? squeeze_write_blocks(in, out) : squeeze_write(in, out);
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
