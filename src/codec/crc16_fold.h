// The checksum of long blocks by carry-less multiplication (codec/crc16_fold.cpp says how).
//   if (crc16_fold_available()) { taken = crc16_fold(crc, p, n, last); ... }
// crc16_fold folds the first `taken` bytes of p (whole 16-byte blocks, at least two; 0 when
// n is shorter) into 16 bytes `last` whose checksum from 0 is crc16_block(crc, p, taken).
#pragma once

#include <cstddef>
#include <cstdint>

bool crc16_fold_available();
size_t crc16_fold(uint16_t crc, const uint8_t* p, size_t n, uint8_t last[16]);
