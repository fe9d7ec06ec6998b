#include "codec/crunch.h"

#include <cstring>

void crunch_start(CrunchEncoder& e) { crunch_start_hash(e, mid_square_hash); }

void crunch_start_hash(CrunchEncoder& e, LzwHash hash) {
  lzw_init(e.table, hash);
  for (int k = 0; k < e.filled_count; ++k) e.index[e.filled[k]] = 0;
  e.filled_count = 0;
  for (int b = 0; b < 256; ++b)
    e.byte_slot[b] = static_cast<int16_t>(lzw_lookup(e.table, NO_PREDECESSOR, b));
  e.table.additions_left = CRUNCH_MAX_ADDITIONS;
  e.first_byte = true;
  e.writer = CodeWriter{};
  // prefix_code keeps its value: an empty input writes it as its one code.
}

void crunch_emit(CrunchEncoder& e, int byte, OutStream* out) {
  write_code(e.writer, out, e.prefix_code);
  LzwTable& t = e.table;
  if (t.additions_left > 0) {
    int slot = lzw_free_slot(t, e.prefix_code, byte);  // lzw_add, keeping the slot for the index
    t.slots[slot] = LzwSlot{1, 0, e.prefix_code, static_cast<uint8_t>(byte)};
    --t.additions_left;
    const uint32_t p = static_cast<uint32_t>(e.prefix_code), b = static_cast<uint32_t>(byte);
    uint32_t i = crunch_index_home(p, b);
    while (e.index[i] != 0) i = (i + 1) & (CRUNCH_INDEX_SIZE - 1);
    e.index[i] = crunch_index_entry(crunch_index_key(p, b), static_cast<uint32_t>(slot));
    // At most CRUNCH_MAX_ADDITIONS entries are filled per start: `filled` holds them all.
    e.filled[e.filled_count++] = static_cast<uint16_t>(i);
  }
  e.prefix_code = e.byte_slot[byte];
}

void crunch_finish(CrunchEncoder& e, OutStream* out) {
  write_code(e.writer, out, e.prefix_code);
  flush_codes(e.writer, out);
}

void uncrunch_start(UncrunchDecoder& d, bool use_multiplicative) {
  d.stack_depth = 0;
  lzw_init(d.table, use_multiplicative ? multiplicative_hash : mid_square_hash);
  d.table.additions_left = CRUNCH_MAX_ADDITIONS;
  d.reader = CodeReader{};
  d.first_code = true;
}

namespace {

constexpr size_t CRUNCH_CHUNK = 4096;  // input bytes per batch of codes in crunch_frozen

// write_code for each of n codes (at most CRUNCH_CHUNK): the same bytes, size and half.
// Two codes take three bytes; the half code held from before adds 2 for the first code and
// an odd last code 1: 3 * CRUNCH_CHUNK / 2 + 3 bytes at most.
void write_codes(CodeWriter& w, OutStream* out, const uint16_t* codes, size_t n) {
  uint8_t bytes[3 * CRUNCH_CHUNK / 2 + 3];
  uint8_t* o = bytes;
  size_t i = 0;
  if (n > 0 && w.half >= 0) {
    *o++ = static_cast<uint8_t>(((w.half << 4) & 0xF0) | ((codes[0] >> 8) & 0xF));
    *o++ = static_cast<uint8_t>(codes[0] & 0xFF);
    w.half = -1;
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
    w.half = static_cast<int16_t>(codes[i] & 0xF);
  }
  const size_t m = static_cast<size_t>(o - bytes);
  w.size += static_cast<uint32_t>(m);
  if (out) write_block(*out, bytes, m);
}

// the encoder's step for each byte once the table is full (no more additions), with squeeze_count's
// counting when `count` is set. Without additions a string that ends only writes its code
// (into a batch, packed by write_codes) and restarts at the byte, so the loop calls nothing.
// Each lookup reads the home entry and the one after it; only when both hold other pairs
// (about 1.5% of lookups) does it walk the index. (A form without branches, selecting with
// masks, was slower: 105 against 150 MB/s on the mixed corpus file, as the masks lengthen
// the path from one lookup to the next that the predicted branch leaves short.)
template <bool COUNT>
int crunch_frozen(CrunchEncoder& e, const uint8_t* p, size_t n, int prefix, uint32_t* count,
                  OutStream* out) {
  uint16_t codes[CRUNCH_CHUNK];
  const uint32_t* index = e.index;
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
        const int k = crunch_find(e, prefix, static_cast<int>(c));
        o += k < 0;
        prefix = k >= 0 ? k : e.byte_slot[c];
        continue;
      }
      ++o;
      prefix = e.byte_slot[c];
    }
    write_codes(e.writer, out, codes, o);
  }
  return prefix;
}

// The encoder's step for each byte, with squeeze_count's counting when `count` is set: while
// strings are still added, a string that ends goes through crunch_emit; after that, through
// crunch_frozen.
template <bool COUNT>
void crunch_run(CrunchEncoder& e, const uint8_t* p, size_t n, uint32_t* count, OutStream* out) {
  if (n == 0) return;
  size_t i = 0;
  if (e.first_byte) {
    e.prefix_code = e.byte_slot[p[0]];
    e.first_byte = false;
    if constexpr (COUNT) ++count[p[0]];
    i = 1;
  }
  int prefix = e.prefix_code;
  for (; i < n && e.table.additions_left > 0; ++i) {
    const int c = p[i];
    if constexpr (COUNT) ++count[c];
    const int k = crunch_find(e, prefix, c);
    if (k >= 0) [[likely]] {
      prefix = k;
      continue;
    }
    e.prefix_code = static_cast<int16_t>(prefix);
    crunch_emit(e, c, out);
    prefix = e.prefix_code;
  }
  if (i < n) prefix = crunch_frozen<COUNT>(e, p + i, n - i, prefix, count, out);
  e.prefix_code = static_cast<int16_t>(prefix);
}

}  // namespace

void crunch_block(CrunchEncoder& e, const uint8_t* p, size_t n, OutStream* out) {
  crunch_run<false>(e, p, n, nullptr, out);
}

void count_and_crunch_block(CrunchEncoder& e, SqueezeEncoder& q, const uint8_t* p, size_t n,
                            OutStream* out) {
  uint32_t* count = q.symbol_count;
  crunch_run<true>(e, p, n, count, out);
  // A leaf's weight is its count saturated at 65535 (squeeze_count's rule, applied at once).
  for (int s = 0; s < 256; ++s) {
    uint32_t c = count[s];
    q.nodes[s].weight = static_cast<uint16_t>(c < SQUEEZE_MAX_WEIGHT ? c : SQUEEZE_MAX_WEIGHT);
  }
}
