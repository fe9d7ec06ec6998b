// The block checksum gives exactly the one-byte step's values at every length and start.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/crc16.h"
#include "codec/crc16_fold.h"
#include "support/codec_data.h"

namespace {

uint16_t bytewise(uint16_t crc, const uint8_t* p, size_t n) {
  while (n--) crc = crc16_update(crc, *p++);
  return crc;
}

TEST(Crc16Block, MatchesTheOneByteStep) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(70000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 4095u, 4096u, 4097u, 12345u, 65536u, 70000u}) {
    for (uint16_t start : {0, 0x1234, 0xFFFF}) {
      size_t offset = n < data.size() ? (rng() % (data.size() - n + 1)) : 0;
      EXPECT_EQ(crc16_block(start, data.data() + offset, n),
                bytewise(start, data.data() + offset, n))
          << n << " " << start;
    }
  }
}

// The fold by carry-less multiplication, where the processor has it, against the one-byte
// step: block counts from the fewest it takes up, lengths that end short of a block, every
// start value's high and low bits, and bytes that are all ones.
TEST(Crc16Block, TheFoldMatchesTheOneByteStep) {
  if (!crc16_fold_available()) GTEST_SKIP() << "no carry-less multiplication here";
  const Bytes data = random_bytes(20000, 11);
  const Bytes ones(5000, 0xFF);
  for (const Bytes* d : {&data, &ones}) {
    for (size_t n = 0; n < 600; n += (n < 80 ? 1 : 37)) {
      for (uint16_t start : {0, 1, 0x8000, 0x1234, 0xFFFF}) {
        uint8_t last[16];
        const size_t taken = crc16_fold(start, d->data() + 3, n, last);
        ASSERT_EQ(taken, n >= 32 ? n / 16 * 16 : 0u) << n;
        if (taken == 0) continue;
        uint16_t folded = 0;
        for (uint8_t b : last) folded = crc16_update(folded, b);
        EXPECT_EQ(folded, bytewise(start, d->data() + 3, taken)) << n << " " << start;
      }
    }
    EXPECT_EQ(crc16_block(0x4321, d->data(), d->size()), bytewise(0x4321, d->data(), d->size()));
  }
}

TEST(Crc16Block, CheckValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16_block(0, digits, 9), 0xBB3D);
  EXPECT_EQ(crc16_table[1], 0xC0C1);
  EXPECT_EQ(crc16_table[128], 0xA001);
  EXPECT_EQ(crc16_table[255], 0x4040);
}

}  // namespace

// The checksum of two spans joined, from the checksums of each: lengths around the powers
// of two the zero steps are made of, and spans of zeros, whose checksum from 0 stays 0.
TEST(Crc16Combine, JoinsTheChecksumsOfTwoSpans) {
  const Bytes data = random_bytes(70000, 5);
  for (size_t a : {size_t{0}, size_t{1}, size_t{15}, size_t{4096}, size_t{33333}})
    for (size_t b : {size_t{0}, size_t{1}, size_t{2}, size_t{255}, size_t{256}, size_t{1023},
                     size_t{36000}}) {
      const uint16_t whole = crc16_block(0, data.data(), a + b);
      const uint16_t first = crc16_block(0, data.data(), a);
      const uint16_t second = crc16_block(0, data.data() + a, b);
      EXPECT_EQ(crc16_combine(first, second, b), whole) << a << " + " << b;
    }
  const Bytes zeros(100000, 0);
  EXPECT_EQ(crc16_zeros(0xBB3D, zeros.size()), crc16_block(0xBB3D, zeros.data(), zeros.size()));
  EXPECT_EQ(crc16_zeros(0xBB3D, uint64_t{1} << 40), crc16_zeros(crc16_zeros(0xBB3D, uint64_t{1} << 39), uint64_t{1} << 39));
}
