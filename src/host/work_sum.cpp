#include "host/work_sum.h"

#include <cstring>

namespace {

inline void add_word(WorkSum& s, uint64_t w) {
  s.a += w;
  s.b += s.a;
}

// A word of the file with its first byte lowest, as `partial` is built.
inline uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// The sums with the last, incomplete word counted.
void finished(const WorkSum& s, uint64_t& a, uint64_t& b) {
  a = s.a;
  b = s.b;
  if (s.length % 8 != 0) {
    a += s.partial;
    b += a;
  }
}

}  // namespace

void work_sum_add(WorkSum& s, int64_t pos, const uint8_t* p, size_t n) {
  if (s.broken || n == 0) return;
  if (pos != s.length) {
    s.broken = true;
    return;
  }
  s.length += static_cast<int64_t>(n);
  // Finish the word a block before began.
  unsigned k = static_cast<unsigned>((pos % 8));
  while (k != 0 && n > 0) {
    s.partial |= static_cast<uint64_t>(*p++) << (8 * k);
    --n;
    if (++k == 8) {
      add_word(s, s.partial);
      s.partial = 0;
      k = 0;
    }
  }
  for (; n >= 8; n -= 8, p += 8) add_word(s, load_word(p));
  // k is 0 here whenever bytes remain: the rest begins a word.
  for (unsigned i = 0; i < n; ++i) s.partial |= static_cast<uint64_t>(p[i]) << (8 * i);
}

bool same_work_sum(const WorkSum& x, const WorkSum& y) {
  if (x.broken || y.broken || x.length != y.length) return false;
  uint64_t xa, xb, ya, yb;
  finished(x, xa, xb);
  finished(y, ya, yb);
  return xa == ya && xb == yb;
}
