#include "codec/crc16.h"

#include <cstring>

uint16_t crc16_block(uint16_t crc, const uint8_t* p, size_t n) {
  using crc16_detail::TABLES;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) w = __builtin_bswap64(w);
    uint64_t x = w ^ crc;
    crc = static_cast<uint16_t>(TABLES[7][x & 0xFF] ^ TABLES[6][(x >> 8) & 0xFF] ^
                                TABLES[5][(x >> 16) & 0xFF] ^ TABLES[4][(x >> 24) & 0xFF] ^
                                TABLES[3][(x >> 32) & 0xFF] ^ TABLES[2][(x >> 40) & 0xFF] ^
                                TABLES[1][(x >> 48) & 0xFF] ^ TABLES[0][(x >> 56) & 0xFF]);
    p += 8;
    n -= 8;
  }
  while (n--) crc = crc16_update(crc, *p++);
  return crc;
}
