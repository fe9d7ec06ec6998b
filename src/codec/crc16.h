// Crc16: the entry checksum. Reflected polynomial 0xA001 (x^16 + x^15 + x^2 + 1), initial
// value 0, no final XOR; "123456789" checks as 0xBB3D.
//
// crc16_update is the one-byte step. crc16_block runs sixteen bytes per step with sixteen
// tables made at compile time (slicing by 16), giving exactly the values of the one-byte step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc16_detail {
constexpr std::array<std::array<uint16_t, 256>, 16> make_tables() {
  std::array<std::array<uint16_t, 256>, 16> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    t[0][i] = static_cast<uint16_t>(c);
  }
  // t[k][i]: the checksum of byte i followed by k zero bytes.
  for (int k = 1; k < 16; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}
inline constexpr auto TABLES = make_tables();
}  // namespace crc16_detail

// The standard table of this checksum: entry i is eight shift-and-XOR steps applied to i.
inline constexpr const std::array<uint16_t, 256>& crc16_table = crc16_detail::TABLES[0];

inline uint16_t crc16_update(uint16_t crc, int byte) {
  return static_cast<uint16_t>(((crc >> 8) & 0xFF) ^ crc16_table[(crc ^ byte) & 0xFF]);
}

uint16_t crc16_block(uint16_t crc, const uint8_t* p, size_t n);

// The checksum `crc` carried over n zero bytes. The checksum is linear in its state and
// its bytes (initial value 0, no final XOR), so the checksum of A followed by B, from the
// checksums of the two taken apart, is crc16_combine(crc(A), crc(B), length of B).
uint16_t crc16_zeros(uint16_t crc, uint64_t n);
inline uint16_t crc16_combine(uint16_t crc_a, uint16_t crc_b, uint64_t length_b) {
  return static_cast<uint16_t>(crc16_zeros(crc_a, length_b) ^ crc_b);
}
