#include "codec/block.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "codec/crc16.h"
#include "codec/crunch.h"
#include "codec/input.h"
#include "codec/ncr.h"
#include "codec/squeeze.h"

namespace {

constexpr size_t CRUNCH_CHUNK = 4096;  // input bytes per batch of codes in crunch_frozen

inline size_t put_run(int b, uint32_t length, uint8_t* out) {
  if (length == 0) return 0;
  out[0] = static_cast<uint8_t>(b);
  if (length == 1) return 1;
  if (length == 2) {
    out[1] = static_cast<uint8_t>(b);
    return 2;
  }
  out[1] = NCR_DLE;
  out[2] = static_cast<uint8_t>(length);
  return 3;
}

}  // namespace

inline bool has_zero_byte(uint64_t v) {
  return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

size_t ncr_encode_block(NcrBlockEncoder& e, const uint8_t* in, size_t n, uint8_t* out) {
  int run_byte = e.run_byte;
  uint32_t run_length = e.run_length;
  uint8_t* o = out;
  size_t i = 0;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen at a time: with a single literal pending, the byte before in[i] is that
    // literal, so the output for the stretch before the first byte that equals its
    // predecessor or is 0x90 is in[i - 1 ...] as it stands (the literal, then the stretch
    // but its last byte, which becomes the pending literal).
    if (run_length == 1 && i > 0) {
      const __m128i dle = _mm_set1_epi8(static_cast<char>(NCR_DLE));
      while (i + 16 <= n) {
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 1));
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(cur, prev), _mm_cmpeq_epi8(cur, dle));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), prev);
        const unsigned take = mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16;
        o += take;
        i += take;
        if (mask) break;
      }
      run_byte = in[i - 1];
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
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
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
  return static_cast<size_t>(o - out);
}

size_t ncr_encode_finish(NcrBlockEncoder& e, uint8_t* out) {
  size_t m = put_run(e.run_byte, e.run_length, out);
  e = NcrBlockEncoder{};
  return m;
}

namespace {

// write_code for each of n codes: the same bytes, crunched_size and write_half.
void write_codes(OutStream* out, const uint16_t* codes, size_t n) {
  uint8_t bytes[3 * CRUNCH_CHUNK / 2 + 3];
  uint8_t* o = bytes;
  size_t i = 0;
  if (n > 0 && write_half >= 0) {
    *o++ = static_cast<uint8_t>(((write_half << 4) & 0xF0) | ((codes[0] >> 8) & 0xF));
    *o++ = static_cast<uint8_t>(codes[0] & 0xFF);
    write_half = -1;
    i = 1;
  }
  for (; i + 2 <= n; i += 2) {
    const uint32_t a = codes[i], b = codes[i + 1];
    o[0] = static_cast<uint8_t>(a >> 4);
    o[1] = static_cast<uint8_t>(((a & 0xF) << 4) | (b >> 8));
    o[2] = static_cast<uint8_t>(b & 0xFF);
    o += 3;
  }
  if (i < n) {
    *o++ = static_cast<uint8_t>(codes[i] >> 4);
    write_half = static_cast<int16_t>(codes[i] & 0xF);
  }
  const size_t m = static_cast<size_t>(o - bytes);
  crunched_size += static_cast<uint32_t>(m);
  if (out) write_block(*out, bytes, m);
}

// crunch_byte for each byte once the table is full (no more additions), with squeeze_count's
// counting when `count` is set. Without additions a string that ends only writes its code
// (into a batch, packed by write_codes) and restarts at the byte, so the loop calls nothing.
// Each lookup reads the home entry and the one after it; only when both hold other pairs
// (about 1.5% of lookups) does it walk the index. (A form without branches, selecting with
// masks, was slower: 105 against 150 MB/s on the mixed corpus file, as the masks lengthen
// the path from one lookup to the next that the predicted branch leaves short.)
template <bool COUNT>
int crunch_frozen(const uint8_t* p, size_t n, int prefix, uint32_t* count, OutStream* out) {
  uint16_t codes[CRUNCH_CHUNK];
  const uint32_t* index = crunch_index;
  for (size_t i = 0; i < n;) {
    const size_t end = n - i < CRUNCH_CHUNK ? n : i + CRUNCH_CHUNK;
    size_t o = 0;
    for (; i < end; ++i) {
      const uint32_t c = p[i];
      if constexpr (COUNT) ++count[c];
      const uint32_t u = static_cast<uint32_t>(prefix);
      const uint32_t key = crunch_index_key(u, c);
      const uint32_t h = crunch_index_home(u, c);
      const uint32_t e0 = index[h];
      const uint32_t e1 = index[(h + 1) & (CRUNCH_INDEX_SIZE - 1)];
      const bool m0 = crunch_index_matches(e0, key);
      const bool m1 = crunch_index_matches(e1, key);
      codes[o] = static_cast<uint16_t>(prefix);
      // A branch per outcome, the home entry's first: the next lookup waits on the entry's
      // load only. (Joining the two hits into one select lost about 10% on text and the
      // corpus file, with the extra step of the match test on the path to the next lookup.)
      if (m0) [[likely]] {
        prefix = crunch_index_slot(e0);
        continue;
      }
      if (m1) {
        prefix = crunch_index_slot(e1);
        continue;
      }
      if (e0 != 0 && e1 != 0) [[unlikely]] {
        const int k = crunch_find(prefix, static_cast<int>(c));
        o += k < 0;
        prefix = k >= 0 ? k : crunch_byte_slot[c];
        continue;
      }
      ++o;
      prefix = crunch_byte_slot[c];
    }
    write_codes(out, codes, o);
  }
  return prefix;
}

// crunch_byte for each byte, with squeeze_count's counting when `count` is set: while
// strings are still added, a string that ends goes through crunch_emit; after that, through
// crunch_frozen.
template <bool COUNT>
void crunch_run(const uint8_t* p, size_t n, uint32_t* count, OutStream* out) {
  if (n == 0) return;
  CrunchEncoder& e = crunch_encoder;
  size_t i = 0;
  if (e.first_byte) {
    e.prefix_code = crunch_byte_slot[p[0]];
    e.first_byte = false;
    if constexpr (COUNT) ++count[p[0]];
    i = 1;
  }
  int prefix = e.prefix_code;
  for (; i < n && additions_left > 0; ++i) {
    const int c = p[i];
    if constexpr (COUNT) ++count[c];
    const int k = crunch_find(prefix, c);
    if (k >= 0) [[likely]] {
      prefix = k;
      continue;
    }
    e.prefix_code = static_cast<int16_t>(prefix);
    crunch_emit(c, out);
    prefix = e.prefix_code;
  }
  if (i < n) prefix = crunch_frozen<COUNT>(p + i, n - i, prefix, count, out);
  e.prefix_code = static_cast<int16_t>(prefix);
}

}  // namespace

void crunch_block(const uint8_t* p, size_t n, OutStream* out) { crunch_run<false>(p, n, nullptr, out); }

void count_and_crunch_block(const uint8_t* p, size_t n, OutStream* out) {
  uint32_t* count = squeeze_encoder.symbol_count;
  crunch_run<true>(p, n, count, out);
  // A leaf's weight is its count saturated at 65535 (squeeze_count's rule, applied at once).
  for (int s = 0; s < 256; ++s) {
    uint32_t c = count[s];
    squeeze_encoder.nodes[s].weight = static_cast<uint16_t>(c < SQUEEZE_MAX_WEIGHT ? c : SQUEEZE_MAX_WEIGHT);
  }
}

int32_t squeeze_write_blocks(InStream& input, OutStream& archive,
                             void (*on_block)(void* context, size_t n), void* context) {
  static std::vector<uint8_t> ncr(ncr_block_room(STREAM_BUFFER_SIZE));
  const SqueezeEncoder& q = squeeze_encoder;
  int32_t count = write_tree(archive);
  // Codes are gathered in a word, the next bit in bit 0, two at a time: the pair is joined
  // apart from the word, so the bits waiting (fewer than 8) and the pair (at most 32) take
  // one shift and one add, and then the five bytes that can hold them are stored at once and
  // the whole ones kept. No test per code for a full byte.
  constexpr size_t SYMBOLS = 16384;  // per batch: at most 2 bytes each
  static uint8_t bytes[2 * SYMBOLS + 8];
  uint64_t bits = 0;
  uint32_t length = 0;  // bits held, below 8 between stores
  auto put = [&](uint8_t*& o, uint64_t more, uint32_t more_length) {
    bits |= more << length;
    length += more_length;
    for (int k = 0; k < 5; ++k) o[k] = static_cast<uint8_t>(bits >> (8 * k));
    o += length >> 3;
    bits >>= length & ~7u;
    length &= 7;
  };
  auto code_all = [&](const uint8_t* p, size_t m) {
    for (size_t i = 0; i < m;) {
      const size_t end = m - i < SYMBOLS ? m : i + SYMBOLS;
      uint8_t* o = bytes;
      for (; i + 2 <= end; i += 2) {
        const uint32_t a = p[i], b = p[i + 1];
        put(o, q.code_bits[a] | (static_cast<uint64_t>(q.code_bits[b]) << q.code_length[a]),
            static_cast<uint32_t>(q.code_length[a] + q.code_length[b]));
      }
      if (i < end) {
        put(o, q.code_bits[p[i]], q.code_length[p[i]]);
        ++i;
      }
      write_block(archive, bytes, static_cast<size_t>(o - bytes));
      count += static_cast<int32_t>(o - bytes);
    }
  };
  NcrBlockEncoder e;
  for (size_t have; (have = ncr_input_block(input)) > 0;) {
    input_crc = crc16_block(input_crc, input.next, have);
    input_length += static_cast<uint32_t>(have);
    size_t m = ncr_encode_block(e, input.next, have, ncr.data());
    input.next += have;
    code_all(ncr.data(), m);
    if (on_block) on_block(context, have);
  }
  size_t m = ncr_encode_finish(e, ncr.data());
  code_all(ncr.data(), m);
  uint8_t* o = bytes;
  put(o, q.code_bits[SQUEEZE_EOF], q.code_length[SQUEEZE_EOF]);
  if (length > 0) *o++ = static_cast<uint8_t>(bits);  // the last byte, zero bits above
  write_block(archive, bytes, static_cast<size_t>(o - bytes));
  count += static_cast<int32_t>(o - bytes);
  return count;
}
