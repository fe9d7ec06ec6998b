#include "codec/crc16.h"

#include <bit>
#include <cstring>

#include "codec/crc16_fold.h"

namespace {

using crc16_detail::TABLES;

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "words are loaded as little-endian, swapped on big-endian hosts");

// One step of 16 bytes (slicing by 16): the words as little-endian values, byte 0 lowest.
inline uint16_t step16(uint16_t crc, const uint8_t* p) {
  uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  if constexpr (std::endian::native == std::endian::big) {
    a = __builtin_bswap64(a);
    b = __builtin_bswap64(b);
  }
  a ^= crc;
  return static_cast<uint16_t>(
      TABLES[15][a & 0xFF] ^ TABLES[14][(a >> 8) & 0xFF] ^ TABLES[13][(a >> 16) & 0xFF] ^
      TABLES[12][(a >> 24) & 0xFF] ^ TABLES[11][(a >> 32) & 0xFF] ^ TABLES[10][(a >> 40) & 0xFF] ^
      TABLES[9][(a >> 48) & 0xFF] ^ TABLES[8][a >> 56] ^ TABLES[7][b & 0xFF] ^
      TABLES[6][(b >> 8) & 0xFF] ^ TABLES[5][(b >> 16) & 0xFF] ^ TABLES[4][(b >> 24) & 0xFF] ^
      TABLES[3][(b >> 32) & 0xFF] ^ TABLES[2][(b >> 40) & 0xFF] ^ TABLES[1][(b >> 48) & 0xFF] ^
      TABLES[0][b >> 56]);
}

constexpr size_t LANES_MIN = 4096;  // below this the combining costs more than it saves
constexpr size_t FOLD_MIN = 64;     // shorter blocks go through the tables alone

}  // namespace

uint16_t crc16_block(uint16_t crc, const uint8_t* p, size_t n) {
  // Carry-less multiplication folds long blocks at several times the tables' speed (the
  // tables took 4% of packing the corpus on one core).
  if (n >= FOLD_MIN && crc16_fold_available()) {
    uint8_t last[16];
    const size_t taken = crc16_fold(crc, p, n, last);
    crc = step16(0, last);
    p += taken;
    n -= taken;
  }
  // Three independent lanes hide the table lookups' latency (2.1 -> 2.6 GB/s here);
  // their checksums are joined by the linearity of the checksum.
  if (n >= LANES_MIN) {
    const size_t lane = (n / 3) & ~static_cast<size_t>(15);
    const uint8_t* a = p;
    const uint8_t* b = p + lane;
    const uint8_t* c = p + 2 * lane;
    uint16_t ca = crc, cb = 0, cc = 0;
    for (size_t k = 0; k < lane; k += 16) {
      ca = step16(ca, a + k);
      cb = step16(cb, b + k);
      cc = step16(cc, c + k);
    }
    // The steps over zero bytes are made at compile time (squaring them up on every call
    // cost a tenth of NCR decoding on large entries).
    crc = crc16_combine(ca, cb, lane);
    crc = crc16_combine(crc, cc, lane);
    p += 3 * lane;
    n -= 3 * lane;
  }
  for (; n >= 16; p += 16, n -= 16) crc = step16(crc, p);
  while (n--) crc = crc16_update(crc, *p++);
  return crc;
}

namespace {

// The step over 2^k zero bytes as a 16 x 16 matrix over GF(2), one column per state bit,
// for k = 0 .. 63: squaring the step over 2^k gives the step over 2^(k+1).
struct ZeroSteps {
  uint16_t column[64][16];
};

uint16_t apply(const uint16_t* column, uint16_t v) {
  uint16_t r = 0;
  for (int b = 0; b < 16; ++b)
    if (v >> b & 1) r = static_cast<uint16_t>(r ^ column[b]);
  return r;
}

constexpr ZeroSteps make_zero_steps() {
  ZeroSteps z{};
  for (int b = 0; b < 16; ++b) {
    const uint16_t v = static_cast<uint16_t>(1u << b);
    z.column[0][b] = static_cast<uint16_t>(((v >> 8) & 0xFF) ^ crc16_table[v & 0xFF]);
  }
  for (int k = 1; k < 64; ++k)
    for (int b = 0; b < 16; ++b) {
      uint16_t r = 0;
      const uint16_t once = z.column[k - 1][b];
      for (int c = 0; c < 16; ++c)
        if (once >> c & 1) r = static_cast<uint16_t>(r ^ z.column[k - 1][c]);
      z.column[k][b] = r;
    }
  return z;
}

constexpr ZeroSteps ZERO_STEPS = make_zero_steps();

}  // namespace

uint16_t crc16_zeros(uint16_t crc, uint64_t n) {
  for (int k = 0; n != 0 && crc != 0; ++k, n >>= 1)
    if (n & 1) crc = apply(ZERO_STEPS.column[k], crc);
  return crc;
}
