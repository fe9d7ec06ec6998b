// The checksum of long blocks by carry-less multiplication, where the processor has it.
//
// The checksum of a message M (initial value 0) is M(x) * x^16 mod P, P = x^16 + x^15 + x^2 + 1,
// with the first bit of the message (bit 0 of byte 0: the checksum is reflected) as the
// highest power. Two 16-byte blocks X, Y in a row may be replaced by one block Z with
//   Z = X * x^128 + Y  (mod P),
// which leaves the checksum of everything after them unchanged; folding a message down to
// its last block that way, the table steps finish on 16 bytes. With X = Xh * x^64 + Xl,
//   X * x^128 = Xh * x^192 + Xl * x^128,  each product below degree 80.
// A block loaded little-endian holds the reflection of its polynomial (bit i is the power
// 127 - i), Xh in the low half. The carry-less product of two reflected 64-bit halves is the
// reflected 128-bit product moved down one bit, i.e. the product times x: so the constants
// are reflections of x^191 mod P and x^127 mod P, and the fold needs no shifts.
// The initial value is taken in by XOR into the first two bytes (a reflected checksum's
// register meets the message from its low byte up).
#include "codec/crc16_fold.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace {

// x^k mod P, as a 16-bit polynomial (bit d is x^d).
constexpr uint32_t x_power_mod(int k) {
  uint32_t r = 1;
  for (int i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
  }
  return r;
}

// A polynomial of degree below 64 reflected into 64 bits (x^d to bit 63 - d).
constexpr uint64_t reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int d = 0; d < 64; ++d)
    if (v >> d & 1) r |= uint64_t{1} << (63 - d);
  return r;
}

constexpr uint64_t FOLD_HIGH = reflect64(x_power_mod(191));  // for Xh
constexpr uint64_t FOLD_LOW = reflect64(x_power_mod(127));   // for Xl

[[gnu::target("pclmul,sse2")]] void fold_blocks(uint16_t crc, const uint8_t* p, size_t blocks,
                                                uint8_t* last) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  a = _mm_xor_si128(a, _mm_cvtsi32_si128(crc));
  const __m128i k =
      _mm_set_epi64x(static_cast<long long>(FOLD_LOW), static_cast<long long>(FOLD_HIGH));
  for (size_t b = 1; b < blocks; ++b) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
    const __m128i high = _mm_clmulepi64_si128(a, k, 0x00);  // Xh * (x^191 mod P) * x
    const __m128i low = _mm_clmulepi64_si128(a, k, 0x11);   // Xl * (x^127 mod P) * x
    a = _mm_xor_si128(_mm_xor_si128(high, low), y);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), a);
}

}  // namespace

bool crc16_fold_available() { return __builtin_cpu_supports("pclmul"); }

size_t crc16_fold(uint16_t crc, const uint8_t* p, size_t n, uint8_t last[16]) {
  const size_t blocks = n / 16;
  if (blocks < 2) return 0;
  fold_blocks(crc, p, blocks, last);
  return blocks * 16;
}

#else

bool crc16_fold_available() { return false; }
size_t crc16_fold(uint16_t, const uint8_t*, size_t, uint8_t*) { return 0; }

#endif
