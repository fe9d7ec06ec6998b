// The block checksum gives exactly the one-byte step's values at every length and start.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/crc16.h"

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

TEST(Crc16Block, CheckValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16_block(0, digits, 9), 0xBB3D);
  EXPECT_EQ(crc16_table[1], 0xC0C1);
  EXPECT_EQ(crc16_table[128], 0xA001);
  EXPECT_EQ(crc16_table[255], 0x4040);
}

}  // namespace
