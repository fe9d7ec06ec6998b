#include "codec/ncr.h"

#include <bit>
#include <cassert>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the word loads below have a little-endian path and a portable one");

namespace {

// A run of 1 or 2 is written as literals, a longer one as b 90 length: all three bytes are
// stored whatever the length, and only those the length asks for are kept (out has room
// for three at every call), so that the runs of 2 and 3 that machine files are full of
// cost no missed branch.
inline size_t put_run(int b, uint32_t length, uint8_t* out) {
  out[0] = static_cast<uint8_t>(b);
  out[1] = length >= 3 ? NCR_DLE : static_cast<uint8_t>(b);
  out[2] = static_cast<uint8_t>(length);
  return length < 3 ? length : 3;
}

// Literal spans at least this long are checksummed and written from where they stand.
constexpr size_t DIRECT_SPAN = 256;

inline bool has_zero_byte(uint64_t v) {
  return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

}  // namespace

size_t ncr_encode_block(NcrEncoder& e, const uint8_t* in, size_t n, uint8_t* out) {
  int run_byte = e.run_byte;
  uint32_t run_length = e.run_length;
  uint8_t* o = out;
  size_t i = 0;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen at a time: with a single literal pending, the byte before in[i] is that
    // literal. A run of two is written as its two bytes, as literals are, so the output for
    // the stretch before the first byte that ends three equal bytes or is 0x90 is
    // in[i - 1 ...] as it stands (the literal, then the stretch but its last byte, which
    // becomes the pending literal; or, when the stretch ends in two equal bytes, but its last
    // two, the pending run of two). Machine files are full of such pairs.
    if (run_length == 1 && i > 1) {
      const size_t from = i;
      const __m128i dle = _mm_set1_epi8(static_cast<char>(NCR_DLE));
      while (i + 16 <= n) {
        const __m128i prev2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 2));
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 1));
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i third = _mm_and_si128(_mm_cmpeq_epi8(cur, prev), _mm_cmpeq_epi8(prev, prev2));
        const __m128i stop = _mm_or_si128(third, _mm_cmpeq_epi8(cur, dle));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), prev);
        const unsigned take = mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16;
        o += take;
        i += take;
        if (mask) break;
      }
      run_byte = in[i - 1];
      // A pair at the end of what was taken is the pending run (at entry the pending byte's
      // state is the encoder's, whatever the bytes before it).
      if (i > from && in[i - 2] == in[i - 1]) {
        --o;
        run_length = 2;
      }
    }
    // A run: count its bytes sixteen at a time, in chunks of at most 255 as below.
    if (run_length > 0 && i < n && in[i] == run_byte) {
      const __m128i same = _mm_set1_epi8(static_cast<char>(run_byte));
      while (i + 16 <= n) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(cur, same)));
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(~eq));  // equal bytes ahead
        i += k;
        run_length += k;
        if (run_length >= 255) {  // the 255th ends the chunk; the bytes after it start anew
          o += put_run(run_byte, 255, o);
          run_length -= 255;
        }
        if (k < 16 || run_length == 0) break;
      }
    }
#endif
    // Eight bytes at a time while a single literal is pending and the next eight hold no
    // 0x90 and no byte equal to the one before it: they all go out as literals. Text is
    // mostly such stretches (the NCR pass took 12% of `zul a`, about half that now).
    if constexpr (std::endian::native == std::endian::little) {  // else: the byte loop below
      while (run_length == 1 && i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        const uint64_t before = (w << 8) | static_cast<uint64_t>(run_byte);
        if (has_zero_byte(w ^ before) || has_zero_byte(w ^ 0x9090909090909090ull)) break;
        std::memcpy(o, &before, 8);  // the pending byte and the first seven
        o += 8;
        run_byte = static_cast<int>(w >> 56);
        i += 8;
      }
    }
    if (i >= n) break;
    const int c = in[i++];
    if (c == run_byte) {
      // A chunk ends at 255: the next equal byte starts a new one as a literal.
      if (++run_length == 255) {
        o += put_run(c, 255, o);
        run_length = 0;
      }
      continue;
    }
    o += put_run(run_byte, run_length, o);
    if (c == NCR_DLE) {  // never run-coded
      *o++ = NCR_DLE;
      *o++ = 0;
      run_byte = -1;
      run_length = 0;
    } else {
      run_byte = c;
      run_length = 1;
    }
  }
  e.run_byte = run_byte;
  e.run_length = run_length;
  assert(static_cast<size_t>(o - out) <= 2 * n + 3);  // the bound ncr_block_room rests on
  return static_cast<size_t>(o - out);
}

size_t ncr_encode_finish(NcrEncoder& e, uint8_t* out) {
  size_t m = put_run(e.run_byte, e.run_length, out);
  e = NcrEncoder{};
  return m;
}

namespace {

// Until an entry's first plain literal, its items are looked at once more, ahead of the
// decoding: a run among them (a count of 2 or more: a count of 1 repeats nothing) repeats
// the byte carried in from the entry before. Only the items before that literal are looked
// at, so this costs nothing once an entry is under way.
void note_carried_use(NcrDecoder& d, const uint8_t* p, const uint8_t* end) {
  int state = d.state;
  for (; p < end; ++p) {
    if (state == 1) {
      if (*p >= 2) d.used_carried = true;
      state = 0;
    } else if (*p == NCR_DLE) {
      state = 1;
    } else {
      d.literal_seen = true;
      return;
    }
  }
}

}  // namespace

void ncr_decode_block(NcrDecoder& d, const uint8_t* p, size_t n, UnpackOutput& output) {
  if (n == 0) return;
  assert(d.state <= 1);
  if (!d.literal_seen) note_carried_use(d, p, p + n);
  uint8_t* const stage = d.stage;
  const uint8_t* const end = p + n;
  uint8_t rep = static_cast<uint8_t>(d.repeat_byte);
  size_t k = 0;  // staged bytes
  auto room = [&](size_t m) {
    if (NCR_STAGE_SIZE - k < m) {
      unpack_emit(output, stage, k);
      k = 0;
    }
  };
  auto count_item = [&](int b) {  // the byte after a 0x90
    if (b == 0) {
      room(1);
      stage[k++] = NCR_DLE;
    } else {
      room(NCR_MAX_RUN);
      std::memset(stage + k, rep, static_cast<size_t>(b - 1));
      k += static_cast<size_t>(b - 1);
    }
  };
  int state = 0;
  if (d.state == 1) count_item(*p++);
  while (p < end) {
    auto* m = static_cast<const uint8_t*>(std::memchr(p, NCR_DLE, static_cast<size_t>(end - p)));
    if (!m) m = end;
    size_t span = static_cast<size_t>(m - p);
    if (span > 0) {
      rep = m[-1];
      if (span >= DIRECT_SPAN) {
        if (k > 0) unpack_emit(output, stage, k);
        k = 0;
        unpack_emit(output, p, span);
      } else {
        room(span);
        std::memcpy(stage + k, p, span);
        k += span;
      }
    }
    if (m == end) break;
    if (m + 1 == end) {  // the count byte comes with the next block, or never
      state = 1;
      break;
    }
    count_item(m[1]);
    p = m + 2;
  }
  if (k > 0) unpack_emit(output, stage, k);
  d.state = static_cast<uint16_t>(state);
  d.repeat_byte = rep;
}

