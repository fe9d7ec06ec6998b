#include "codec/crunch.h"

#include <cassert>
#include <cstring>

void crunch_start(CrunchEncoder& e) { crunch_start_hash(e, mid_square_hash); }

void crunch_start_hash(CrunchEncoder& e, LzwHash hash) {
  lzw_init(e.table, hash);
  for (int id = 256; id < e.next_id; ++id) e.index[e.filled[id - 256]] = 0;
  e.index[CRUNCH_INDEX_SIZE] = 0;
  e.next_id = e.claimed = 256;
  for (int b = 0; b < 256; ++b) {
    e.id_slot[b] = static_cast<uint16_t>(lzw_lookup(e.table, NO_PREDECESSOR, b));
    e.id_length[b] = 1;
  }
  e.table.additions_left = CRUNCH_MAX_ADDITIONS;
  e.first_byte = true;
  e.writer = CodeWriter{};
  // finish_code keeps its value: an empty input writes it as its one code.
}

CrunchMeet crunch_meet(const CrunchEncoder& e, const uint8_t* p, size_t n, const uint16_t* codes,
                       size_t count, int prefix, uint16_t* head) {
  const uint16_t* const lengths = e.id_length;
  CrunchMeet m;
  size_t s = 0, at = 0;  // the other parse's string s starts at `at`
  size_t i = 0;
  for (; i < n; ++i) {
    const int c = p[i];
    const int found = crunch_find(e, prefix, c);
    if (found >= 0) {
      prefix = found;
      continue;
    }
    head[m.head_count++] = static_cast<uint16_t>(prefix);
    prefix = c;
    // A string of the true parse starts at i: from there on the other parse is the true one
    // if one of its strings starts there too.
    while (s < count && at < i) at += lengths[codes[s++]];
    if (at == i) {
      m.met = true;
      m.rest = s;
      return m;
    }
    if (at < i) {  // past the other parse's open string: no meeting is left
      ++i;
      break;
    }
  }
  m.stop = i;
  m.prefix = prefix;
  return m;
}

void crunch_finish(CrunchEncoder& e, OutStream* out) {
  if (!e.first_byte) e.finish_code = e.id_slot[e.open_id];
  write_code(e.writer, out, e.finish_code);
  flush_codes(e.writer, out);
}

size_t crunch_pack_codes(const uint16_t* ids, size_t n, const uint16_t* slot_of, int16_t& half,
                         uint8_t* o) {
  uint8_t* const start = o;
  size_t i = 0;
  if (n > 0 && half >= 0) {
    const uint32_t a = slot_of[ids[0]];
    *o++ = static_cast<uint8_t>(((half << 4) & 0xF0) | ((a >> 8) & 0xF));
    *o++ = static_cast<uint8_t>(a & 0xFF);
    half = -1;
    i = 1;
  }
  for (; i + 2 <= n; i += 2) {
    const uint32_t a = slot_of[ids[i]], b = slot_of[ids[i + 1]];
    o[0] = static_cast<uint8_t>(a >> 4);
    o[1] = static_cast<uint8_t>(((a & 0xF) << 4) | (b >> 8));
    o[2] = static_cast<uint8_t>(b & 0xFF);
    o += 3;
  }
  if (i < n) {
    const uint32_t a = slot_of[ids[i]];
    *o++ = static_cast<uint8_t>(a >> 4);
    half = static_cast<int16_t>(a & 0xF);
  }
  return static_cast<size_t>(o - start);
}

void uncrunch_start(UncrunchDecoder& d, bool use_multiplicative) {
  d.stack_depth = 0;
  lzw_init(d.table, use_multiplicative ? multiplicative_hash : mid_square_hash);
  d.table.additions_left = CRUNCH_MAX_ADDITIONS;
  d.reader = CodeReader{};
  d.first_code = true;
}

namespace {

// Copies len bytes 16 at a time (a chunk is read before it is written); may read and write
// up to 15 bytes beyond len.
inline void copy_chunks(uint8_t* dst, const uint8_t* src, size_t len) {
  for (size_t i = 0; i < len; i += 16) {
    uint8_t chunk[16];
    std::memcpy(chunk, src + i, 16);
    std::memcpy(dst + i, chunk, 16);
  }
}

// Copies an earlier string of the history forward to dst, at or after its end.
inline void copy_string(uint8_t* dst, const uint8_t* src, size_t len) {
  if (dst - src >= 16) {
    copy_chunks(dst, src, len);
  } else {
    for (size_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

constexpr size_t CRUNCH_CHUNK = 4096;  // input bytes per batch of codes in frozen_chain and fill_table

// write_code for the slots of n ids (at most CRUNCH_CHUNK), slot_of giving each id's: the
// same bytes, size and half. At most 3 * CRUNCH_CHUNK / 2 + 2 bytes (crunch_pack_codes).
void write_codes(CodeWriter& w, OutStream* out, const uint16_t* ids, size_t n,
                 const uint16_t* slot_of) {
  uint8_t bytes[3 * CRUNCH_CHUNK / 2 + 2];
  const size_t m = crunch_pack_codes(ids, n, slot_of, w.half, bytes);
  w.size += static_cast<uint32_t>(m);
  if (out) write_block(*out, bytes, m);
}

// The encoder's step for each of n bytes once the table is full (no more additions), with
// squeeze_count's counting when COUNT is set: the codes of the strings that end go to
// `codes` (room n: at most one per byte), their number is returned, and `prefix` is left
// at the string still open. Without additions a string that ends only gives its code and
// restarts at the byte, so the loop calls nothing. Each lookup reads the home entry and
// the one after it; only when both hold other pairs (about 1.5% of lookups) does it walk
// the index. (A form without branches, selecting with masks, was slower: 105 against 150
// MB/s on the mixed corpus file, as the masks lengthen the path from one lookup to the next
// that the predicted branch leaves short.)
template <bool COUNT>
[[gnu::always_inline]] inline size_t frozen_codes(const CrunchEncoder& e, const uint8_t* p,
                                                  size_t n, int& prefix_io, uint32_t* count,
                                                  uint16_t* codes) {
  const uint32_t* index = e.index;
  int prefix = prefix_io;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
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
      prefix = crunch_index_id(e0);
      continue;
    }
    if (m1) {
      prefix = crunch_index_id(e1);
      continue;
    }
    if (e0 != 0 && e1 != 0) [[unlikely]] {
      const int k = crunch_find(e, prefix, static_cast<int>(c));
      o += k < 0;
      prefix = k >= 0 ? k : static_cast<int>(c);
      continue;
    }
    ++o;
    prefix = static_cast<int>(c);
  }
  prefix_io = prefix;
  return o;
}

// frozen_codes over n bytes in batches of CRUNCH_CHUNK, each batch's codes handed to
// put(codes, count). (Every `put` below takes at most CRUNCH_CHUNK codes at a time.)
template <bool COUNT, typename Put>
int frozen_chain(const CrunchEncoder& e, const uint8_t* p, size_t n, int prefix, uint32_t* count,
                 Put& put) {
  uint16_t codes[CRUNCH_CHUNK];
  for (size_t i = 0; i < n; i += CRUNCH_CHUNK) {
    const size_t m = n - i < CRUNCH_CHUNK ? n - i : CRUNCH_CHUNK;
    put(codes, frozen_codes<COUNT>(e, p + i, m, prefix, count, codes));
  }
  return prefix;
}

// frozen_codes's step for one byte c after the string u, without a branch on the outcome:
// the code of u goes to *w, and w moves on when the string ends there. Returns the string
// then open. In a loop of independent chains a mispredicted outcome would stall them all,
// so the selects replace the branches that frozen_codes takes; only the walk of the index
// past two taken entries (about 1.5% of lookups) stays a branch.
[[gnu::always_inline]] inline uint32_t frozen_step(const CrunchEncoder& e, uint32_t u,
                                                   uint32_t c, uint16_t*& w) {
  // u <= 4095: u << 3 and the byte's mix are both below 2^15, so the home needs no mask,
  // and the entry after it is at most index[CRUNCH_INDEX_SIZE], entry 0's copy.
  const uint32_t h = (u << 3) ^ CRUNCH_BYTE_MIX[c];
  const uint32_t key = crunch_index_key(u, c);
  const uint32_t e0 = e.index[h], e1 = e.index[h + 1];
  // A matching entry XOR the key is the id (the key's low 12 bits are 0).
  const uint32_t d0 = e0 ^ key, d1 = e1 ^ key;
  const uint32_t single = c;  // the single byte's id
  uint32_t next = d1 - 1 < 0xFFF ? d1 : single;
  next = d0 - 1 < 0xFFF ? d0 : next;
  *w = static_cast<uint16_t>(u);
  // The string u + c is two bytes or more, so its id is never the single byte's: the
  // string ends exactly when next is that id.
  uint32_t ends = next == single;
  // Both entries taken by other pairs: the pair may lie further on. (The product of two
  // 32-bit values is 0 only when one is. Masked by `ends`, the branch is taken only then;
  // a test of the product alone is also taken on every hit whose next entry is in use,
  // and cost a fifth of the loop's speed on the corpus file.)
  if ((static_cast<uint64_t>(e0) * e1) & (0 - static_cast<uint64_t>(ends))) [[unlikely]] {
    const int k = crunch_find(e, static_cast<int>(u), static_cast<int>(c));
    if (k >= 0) {
      next = static_cast<uint32_t>(k);
      ends = 0;
    }
  }
  w += ends;
  return next;
}

// The pieces of one round of crunch_frozen: CRUNCH_LANES pieces of at most CRUNCH_PIECE
// bytes each, parsed side by side. Their codes, 4 * 2048 * 2 bytes, and the join's, 4 KiB,
// lie on the stack with the counts (4 KiB).
constexpr int CRUNCH_LANES = 4;
constexpr size_t CRUNCH_PIECE = 2048;
static_assert(CRUNCH_PIECE <= CRUNCH_CHUNK, "a piece's codes are one batch of write_codes");

struct FrozenLanes {
  uint16_t codes[CRUNCH_LANES][CRUNCH_PIECE];  // at most one code per byte of a piece
  size_t code_count[CRUNCH_LANES];
  uint32_t open[CRUNCH_LANES];                // the string open at each piece's end
  uint16_t head[CRUNCH_PIECE];                // the true parse's codes in a join
  uint32_t count[CRUNCH_LANES][256];          // squeeze counting, a table per lane
};

// Parses CRUNCH_LANES pieces of q bytes (1 <= q <= CRUNCH_PIECE), piece k at p + k * q, in
// one loop: piece 0 from the open string `prefix`, every other one from a string starting
// at its first byte (as crunch_piece_parse does). Each piece is its own chain of lookups,
// so the lookups of the pieces overlap. Counts each byte into its lane's table. Q, when
// not 0, is q known to the compiler: the pieces' bytes are then at fixed offsets from one
// pointer, which leaves registers for the chains.
template <bool COUNT, size_t Q>
[[gnu::always_inline]] inline void frozen_lanes(const CrunchEncoder& e, const uint8_t* p,
                                                size_t q_given, uint32_t prefix, FrozenLanes& l) {
  const size_t q = Q ? Q : q_given;
  uint32_t u[CRUNCH_LANES];
  uint16_t* w[CRUNCH_LANES];
  for (int k = 0; k < CRUNCH_LANES; ++k) {
    const uint32_t c = p[k * q];
    if constexpr (COUNT) ++l.count[k][c];
    w[k] = l.codes[k];
    u[k] = c;
  }
  u[0] = frozen_step(e, prefix, p[0], w[0]);
  for (size_t j = 1; j < q; ++j) {
#pragma GCC unroll 4
    for (int k = 0; k < CRUNCH_LANES; ++k) {
      const uint32_t c = p[k * q + j];
      if constexpr (COUNT) ++l.count[k][c];
      u[k] = frozen_step(e, u[k], c, w[k]);
    }
  }
  for (int k = 0; k < CRUNCH_LANES; ++k) {
    l.code_count[k] = static_cast<size_t>(w[k] - l.codes[k]);
    l.open[k] = u[k];
  }
}

// The true parse over lane k's piece p[0..q), coming in with the string `prefix` open:
// carried on until it meets the piece's own parse, after which the piece's codes are the
// true ones. Writes the codes and returns the string open at the piece's end. When the
// parses never meet in the piece, the true parse takes the whole piece.
template <typename Put>
int frozen_join(const CrunchEncoder& e, const uint8_t* p, size_t q, FrozenLanes& l, int k,
                int prefix, Put& put) {
  const CrunchMeet m = crunch_meet(e, p, q, l.codes[k], l.code_count[k], prefix, l.head);
  size_t h = m.head_count;
  if (m.met) {
    put(l.head, h);
    put(l.codes[k] + m.rest, l.code_count[k] - m.rest);
    return static_cast<int>(l.open[k]);
  }
  prefix = m.prefix;
  if (m.stop < q)
    h += frozen_codes<false>(e, p + m.stop, q - m.stop, prefix, nullptr, l.head + h);
  put(l.head, h);
  return prefix;
}

// The full table's parse of n bytes from `prefix`, its codes handed to `put` in order, with
// squeeze counting when COUNT is set; returns the string left open. Rounds of CRUNCH_LANES
// pieces of `piece` bytes (at most CRUNCH_PIECE; 0 chooses them: as long as the bytes
// allow, at least MIN_PIECE) go through frozen_lanes and are joined in order; the bytes left
// over, fewer than a round, through frozen_chain. Joins that never meet (data whose parses
// keep apart) only cost the lane's work again: the output is the same.
constexpr size_t MIN_PIECE = 256;

template <bool COUNT, typename Put>
int crunch_frozen(const CrunchEncoder& e, const uint8_t* p, size_t n, int prefix,
                  uint32_t* count, Put& put, size_t piece = 0) {
  const size_t least = piece ? piece : MIN_PIECE;
  if (n < CRUNCH_LANES * least) return frozen_chain<COUNT>(e, p, n, prefix, count, put);
  FrozenLanes l;
  if constexpr (COUNT) std::memset(l.count, 0, sizeof l.count);
  size_t i = 0;
  for (; n - i >= CRUNCH_LANES * least;) {
    size_t q = piece ? piece : (n - i) / CRUNCH_LANES;
    if (q > CRUNCH_PIECE) q = CRUNCH_PIECE;
    const uint8_t* const r = p + i;
    if (q == CRUNCH_PIECE)
      frozen_lanes<COUNT, CRUNCH_PIECE>(e, r, q, static_cast<uint32_t>(prefix), l);
    else
      frozen_lanes<COUNT, 0>(e, r, q, static_cast<uint32_t>(prefix), l);
    put(l.codes[0], l.code_count[0]);
    prefix = static_cast<int>(l.open[0]);
    for (int k = 1; k < CRUNCH_LANES; ++k) prefix = frozen_join(e, r + k * q, q, l, k, prefix, put);
    i += CRUNCH_LANES * q;
  }
  if constexpr (COUNT) {
    for (int k = 0; k < CRUNCH_LANES; ++k)
      for (int c = 0; c < 256; ++c) count[c] += l.count[k][c];
  }
  return frozen_chain<COUNT>(e, p + i, n - i, prefix, count, put);
}

// Hands ids to write_code as their slots, packed a batch at a time.
struct PutToWriter {
  CrunchEncoder& e;
  OutStream* out;
  void operator()(const uint16_t* ids, size_t n) { write_codes(e.writer, out, ids, n, e.id_slot); }
};

// Hands codes on into an array.
struct PutToArray {
  uint16_t* codes;
  size_t count = 0;
  void operator()(const uint16_t* c, size_t n) {
    std::memcpy(codes + count, c, n * sizeof *c);
    count += n;
  }
};

// Claims the slots of the ids added since the last claim, in the order of their addition,
// as the decoder places them.
void claim_slots(CrunchEncoder& e) {
  LzwTable& t = e.table;
  for (uint32_t id = e.claimed; id < e.next_id; ++id) {
    const int prefix = e.id_slot[e.id_prefix[id]];
    const int byte = e.id_byte[id];
    const int slot = lzw_claim_slot(t, prefix, byte);
    t.slots[slot] = LzwSlot{1, 0, static_cast<int16_t>(prefix), static_cast<uint8_t>(byte)};
    e.id_slot[id] = static_cast<uint16_t>(slot);
  }
  t.additions_left = static_cast<uint16_t>(t.additions_left - (e.next_id - e.claimed));
  e.claimed = e.next_id;
}

// The encoder's step for each byte of q[0..end - q) while strings are still added, with
// squeeze_count's counting when COUNT is set, from the open string u (left at the string
// then open); the ids of the strings that end go to w on, and `next` counts the strings
// added. Returns where it stopped: at `end`, or, when LAST is set, after the byte whose
// string filled the table (without LAST the chunk is no longer than the additions left, at
// most one per byte, and the test is saved).
template <bool COUNT, bool LAST>
[[gnu::always_inline]] inline const uint8_t* fill_chunk(CrunchEncoder& e, const uint8_t* q,
                                                        const uint8_t* end, uint32_t* count,
                                                        uint32_t& u_io, uint32_t& next_io,
                                                        uint16_t*& w_io) {
  uint32_t* const index = e.index;
  uint32_t u = u_io, next = next_io;
  uint16_t* w = w_io;
  for (; q < end; ++q) {
    if (LAST && next == LZW_TABLE_SIZE) break;
    const uint32_t c = *q;
    if constexpr (COUNT) ++count[c];
    // Should the string end here, the next lookup starts at the byte's own id: its entry is
    // known from the bytes alone and is fetched while this lookup waits (the index is four
    // times the first-level cache).
    if (q + 1 < end) __builtin_prefetch(&index[crunch_index_home(c, q[1])]);
    const uint32_t key = crunch_index_key(u, c);
    // u <= 4095: u << 3 and the byte's mix are both below 2^15, so the home needs no mask.
    uint32_t h = (u << 3) ^ CRUNCH_BYTE_MIX[c];
    uint32_t x = index[h];
    // Walked on only past an entry of another pair. The test is one product, zero when the
    // entry is empty or holds the pair (its high 20 bits equal the key's): as two tests the
    // compiler branched on the first, which is the lookup's outcome.
    if (static_cast<uint64_t>((x ^ key) >> 12) * x != 0) [[unlikely]] {
      do {
        h = (h + 1) & (CRUNCH_INDEX_SIZE - 1);
        x = index[h];
      } while (x != 0 && !crunch_index_matches(x, key));
    }
    // Found (x holds the pair): the string goes on as x's id. Not found (x empty): u's code
    // is kept, the string u + c becomes `next` in entry h, and a string starts at c.
    // Everything is written either way, and masks choose: what a found string writes (the
    // code and the record of `next`) is written over by the next miss, and its index store
    // goes to the spare entry.
    const uint32_t miss = x == 0;
    const uint32_t keep = 0u - miss;
    *w = static_cast<uint16_t>(u);
    e.id_prefix[next] = static_cast<uint16_t>(u);
    e.id_byte[next] = static_cast<uint8_t>(c);
    e.id_length[next] = static_cast<uint16_t>(e.id_length[u] + 1);  // at most 3841
    e.filled[next - 256] = static_cast<uint16_t>(h);
    index[(h & keep) | ((CRUNCH_INDEX_SIZE + 1) & ~keep)] = crunch_index_entry(key, next);
    w += miss;
    next += miss;
    // A select, not a branch (the outcome is as good as random).
    const uint32_t found_id = static_cast<uint32_t>(crunch_index_id(x));
    u = __builtin_expect_with_probability(miss, 1, 0.5) ? c : found_id;
  }
  u_io = u;
  next_io = next;
  w_io = w;
  return q;
}

// The encoder's step for each byte while strings are still added, from the open string
// `prefix` (left at the string then open), with squeeze_count's counting when COUNT is set:
// until the table is full or the bytes end. Returns the bytes taken. A chunk at a time (at
// most one code per byte): its ids go to `ids`, then their strings are claimed and the
// codes written.
template <bool COUNT>
size_t fill_table(CrunchEncoder& e, const uint8_t* p, size_t n, int& prefix, uint32_t* count,
                  OutStream* out) {
  uint32_t u = static_cast<uint32_t>(prefix);
  uint32_t next = e.next_id;
  const uint8_t* q = p;
  const uint8_t* const stop = p + n;
  while (q < stop && next < LZW_TABLE_SIZE) {
    uint16_t ids[CRUNCH_CHUNK];
    uint16_t* w = ids;
    const size_t m = static_cast<size_t>(stop - q) < CRUNCH_CHUNK ? static_cast<size_t>(stop - q)
                                                                  : CRUNCH_CHUNK;
    if (m <= LZW_TABLE_SIZE - next)
      q = fill_chunk<COUNT, false>(e, q, q + m, count, u, next, w);
    else
      q = fill_chunk<COUNT, true>(e, q, q + m, count, u, next, w);
    e.index[CRUNCH_INDEX_SIZE] = e.index[0];
    e.next_id = static_cast<uint16_t>(next);
    claim_slots(e);
    write_codes(e.writer, out, ids, static_cast<size_t>(w - ids), e.id_slot);
  }
  prefix = static_cast<int>(u);
  return static_cast<size_t>(q - p);
}

// The encoder's step for each byte, with squeeze_count's counting when `count` is set: while
// strings are still added through fill_table; after that, through crunch_frozen, unless
// FILL_ONLY, which stops once the table is full. Returns the bytes taken.
template <bool COUNT, bool FILL_ONLY = false>
size_t crunch_run(CrunchEncoder& e, const uint8_t* p, size_t n, uint32_t* count, OutStream* out) {
  if (n == 0) return 0;
  size_t i = 0;
  if (e.first_byte) {
    e.open_id = p[0];
    e.first_byte = false;
    if constexpr (COUNT) ++count[p[0]];
    i = 1;
  }
  int prefix = e.open_id;
  i += fill_table<COUNT>(e, p + i, n - i, prefix, count, out);
  if (!FILL_ONLY && i < n) {
    PutToWriter put{e, out};
    prefix = crunch_frozen<COUNT>(e, p + i, n - i, prefix, count, put);
    i = n;
  }
  e.open_id = static_cast<int16_t>(prefix);
  return i;
}

// A leaf's weight is its count saturated at 65535 (squeeze_count's rule, applied at once).
void weigh_counts(SqueezeEncoder& q) {
  for (int s = 0; s < 256; ++s) {
    uint32_t c = q.symbol_count[s];
    q.nodes[s].weight = static_cast<uint16_t>(c < SQUEEZE_MAX_WEIGHT ? c : SQUEEZE_MAX_WEIGHT);
  }
}

}  // namespace

void crunch_block(CrunchEncoder& e, const uint8_t* p, size_t n, OutStream* out) {
  crunch_run<false>(e, p, n, nullptr, out);
}

void count_and_crunch_block(CrunchEncoder& e, SqueezeEncoder& q, const uint8_t* p, size_t n,
                            OutStream* out) {
  crunch_run<true>(e, p, n, q.symbol_count, out);
  weigh_counts(q);
}

size_t count_and_crunch_until_full(CrunchEncoder& e, SqueezeEncoder& q, const uint8_t* p,
                                   size_t n, OutStream* out) {
  const size_t taken = crunch_run<true, true>(e, p, n, q.symbol_count, out);
  weigh_counts(q);
  return taken;
}

void squeeze_add_counts(SqueezeEncoder& q, const uint32_t* counts) {
  for (int s = 0; s < 256; ++s) q.symbol_count[s] += counts[s];
  weigh_counts(q);
}

void squeeze_count_block(SqueezeEncoder& q, const uint8_t* p, size_t n) {
  // Four tables, so that a run of one byte value does not wait on its own increments.
  uint32_t lanes[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++lanes[0][p[i]];
    ++lanes[1][p[i + 1]];
    ++lanes[2][p[i + 2]];
    ++lanes[3][p[i + 3]];
  }
  for (; i < n; ++i) ++lanes[0][p[i]];
  for (int s = 0; s < 256; ++s)
    q.symbol_count[s] += lanes[0][s] + lanes[1][s] + lanes[2][s] + lanes[3][s];
  weigh_counts(q);
}

size_t crunch_full_codes(const CrunchEncoder& e, const uint8_t* p, size_t n, int& prefix,
                         uint16_t* codes, uint32_t* count) {
  PutToArray put{codes};
  prefix = count ? crunch_frozen<true>(e, p, n, prefix, count, put)
                 : crunch_frozen<false>(e, p, n, prefix, nullptr, put);
  return put.count;
}

void crunch_frozen_block(CrunchEncoder& e, const uint8_t* p, size_t n, size_t piece,
                         uint32_t* count, OutStream* out) {
  int prefix = e.open_id;
  PutToWriter put{e, out};
  if (piece == 0) {
    prefix = count ? frozen_chain<true>(e, p, n, prefix, count, put)
                   : frozen_chain<false>(e, p, n, prefix, nullptr, put);
  } else {
    if (piece == CRUNCH_PIECE_CHOSEN) piece = 0;
    assert(piece <= CRUNCH_PIECE);
    prefix = count ? crunch_frozen<true>(e, p, n, prefix, count, put, piece)
                   : crunch_frozen<false>(e, p, n, prefix, nullptr, put, piece);
  }
  e.open_id = static_cast<int16_t>(prefix);
}

void crunch_put_codes(CrunchEncoder& e, OutStream* out, const uint16_t* ids, size_t n) {
  for (size_t i = 0; i < n; i += CRUNCH_CHUNK)
    write_codes(e.writer, out, ids + i, n - i < CRUNCH_CHUNK ? n - i : CRUNCH_CHUNK, e.id_slot);
}

namespace {

// An entry's first code: its single byte starts the strings. False at the end of the codes.
bool read_first_code(UncrunchDecoder& d, InStream& in, uint32_t& packed_left, size_t& fill) {
  d.first_code = false;
  int c = read_code(d.reader, in, packed_left);
  if (c < 0) return false;
  d.old_code = static_cast<int16_t>(c);
  d.final_char = d.table.slots[c].follower;
  d.strings[fill++] = static_cast<uint8_t>(d.final_char);
  return true;
}

// The history is full: it starts again with the slots' strings (as many as fit in
// UNCRUNCH_KEPT, and only while `clean`) and the last string, at `prev_at`; the positions of
// slots left out lapse. Returns the new fill, all of it sunk already.
size_t restart_history(UncrunchDecoder& d, uint64_t& base, size_t& prev_at, size_t prev_length,
                       bool clean) {
  uint8_t* const strings = d.strings;
  uint8_t* const kept = d.kept;
  const uint64_t old_base = base;
  base = d.history_end;
  d.history_end = base + UNCRUNCH_STRINGS;
  size_t k = 0;
  for (int s = 0; s < LZW_TABLE_SIZE; ++s) {
    size_t n = d.slot_length[s];
    if (n == 0 || d.slot_position[s] < old_base) continue;
    if (k + n > UNCRUNCH_KEPT || !clean) {
      d.slot_length[s] = 0;
      continue;
    }
    std::memcpy(kept + k, strings + (d.slot_position[s] - old_base), n);
    d.slot_position[s] = base + k;
    k += n;
  }
  std::memmove(strings + k, strings + prev_at, prev_length);
  std::memcpy(strings, kept, k);
  prev_at = k;
  return k + prev_length;
}

// uncrunch_blocks; with STOP_WHEN_FULL it stops at the first code boundary on a whole byte
// after the table filled up, setting `full`.
template <bool STOP_WHEN_FULL>
bool uncrunch_run(UncrunchDecoder& d, InStream& in, uint32_t& packed_left, NcrDecoder* ncr,
                  UnpackOutput& output, bool& full) {
  constexpr size_t BLOCK = UNCRUNCH_BLOCK, HISTORY = UNCRUNCH_HISTORY;
  uint8_t* const strings = d.strings;
  uint8_t* const walk = d.walk;
  uint64_t* const slot_position = d.slot_position;
  uint16_t* const slot_length = d.slot_length;
  auto sink_strings = [&](const uint8_t* p, size_t n) {
    if (ncr)
      ncr_decode_block(*ncr, p, n, output);
    else
      unpack_emit(output, p, n);
  };
  // A string of 4096 bytes or more: what was decoded before it goes out first, then the end.
  auto string_overflow = [&](const uint8_t* pending, size_t n) {
    d.stack_depth = CHAR_STACK_SIZE;
    sink_strings(pending, n);
    return false;
  };
  uint64_t base = d.history_end;  // the position of strings[0]
  d.history_end = base + UNCRUNCH_STRINGS;
  size_t fill = 0, sunk = 0;
  if (d.first_code && !read_first_code(d, in, packed_left, fill)) return true;
  // Clean: every string added so far extends a used slot. Then every used slot's string is
  // fixed, and an added string is the string of old_code's step (as written then) followed
  // by the first byte of the next step: copying it from there gives what the walk gives. An
  // addition to a free slot's string (damaged streams only) ends that for the entry.
  bool clean = d.stack_depth == 0;
  while (d.stack_depth > 0) strings[fill++] = d.char_stack[--d.stack_depth];
  size_t prev_at = 0, prev_length = fill;  // the string of the step before

  LzwSlot* const t = d.table.slots;
  int old = d.old_code;
  int fin = d.final_char;
  int adds = d.table.additions_left;
  int half = d.reader.half;
  const uint8_t* p0 = in.next;
  const uint8_t* p = p0;
  const uint8_t* lim = p0 + packed_span(in, packed_left);
  auto sync = [&] {
    if (p != p0) in.pushed = false;
    in.next = p;
    packed_left -= static_cast<uint32_t>(p - p0);
    p0 = p;
    d.reader.half = static_cast<int16_t>(half);
    d.old_code = static_cast<int16_t>(old);
    d.final_char = static_cast<uint16_t>(fin);
    d.table.additions_left = static_cast<uint16_t>(adds);
  };
  // Near the end of the buffer or of the packed bytes: read_code itself.
  auto slow_code = [&] {
    sync();
    int c = read_code(d.reader, in, packed_left);
    p0 = p = in.next;
    lim = p0 + packed_span(in, packed_left);
    half = d.reader.half;
    return c;
  };
  uint8_t* const top = walk + CHAR_STACK_SIZE;
  for (;;) {
    if (fill - sunk >= BLOCK) {
      sink_strings(strings + sunk, fill - sunk);
      sunk = fill;
      if (fill >= HISTORY - BLOCK)
        fill = sunk = restart_history(d, base, prev_at, prev_length, clean);
    }
    int c;
    if (half < 0) {
      if (lim - p >= 2) [[likely]] {
        c = (p[0] << 4) | (p[1] >> 4);
        half = p[1] & 0xF;
        p += 2;
      } else {
        c = slow_code();
      }
    } else {
      if (lim - p >= 1) [[likely]] {
        c = (half << 8) | p[0];
        half = -1;
        p += 1;
      } else {
        c = slow_code();
      }
    }
    if (c < 0) break;
    assert(fill < HISTORY);  // so a string and its 16-byte overrun fit UNCRUNCH_STRINGS
    uint8_t* const dst = strings + fill;
    size_t len;
    if (t[c].predecessor == NO_PREDECESSOR) {  // a single-byte string (used: free slots hold 0)
      fin = t[c].follower;
      dst[0] = static_cast<uint8_t>(fin);
      len = 1;
    } else if (clean && t[c].used && slot_length[c] != 0 && slot_position[c] >= base &&
        slot_length[c] < CHAR_STACK_SIZE) {
      len = slot_length[c];
      copy_string(dst, strings + (slot_position[c] - base), len);
      fin = dst[0];
    } else if (clean && !t[c].used && t[old].used && prev_length < CHAR_STACK_SIZE - 1) {
      // old's string is the one just written; its first byte (fin) stays the first byte.
      copy_string(dst, strings + prev_at, prev_length);
      dst[prev_length] = static_cast<uint8_t>(fin);
      len = prev_length + 1;
    } else {
      // Walk the string from its last byte down. A code naming a free slot is old's string
      // followed by its own first byte (the string the encoder added just before writing it).
      uint8_t* w = top;
      int q = c;
      if (!t[c].used) {
        *--w = static_cast<uint8_t>(fin);
        q = old;
      }
      while (t[q].predecessor != NO_PREDECESSOR) {
        *--w = t[q].follower;
        if (w == walk) [[unlikely]] {
          sync();
          return string_overflow(strings + sunk, fill - sunk);
        }
        q = t[q].predecessor;
      }
      fin = t[q].follower;
      *--w = static_cast<uint8_t>(fin);
      if (w == walk) [[unlikely]] {
        sync();
        return string_overflow(strings + sunk, fill - sunk);
      }
      len = static_cast<size_t>(top - w);
      copy_chunks(dst, w, len);
    }
    if (adds > 0) {
      if (!t[old].used) clean = false;
      int s = lzw_free_slot(d.table, old, fin);  // lzw_add, keeping the slot
      t[s] = LzwSlot{1, 0, static_cast<int16_t>(old), static_cast<uint8_t>(fin)};
      slot_position[s] = base + prev_at;
      slot_length[s] = static_cast<uint16_t>(prev_length + 1);
      --adds;
    }
    old = c;
    prev_at = fill;
    prev_length = len;
    fill += len;
    if constexpr (STOP_WHEN_FULL) {
      if (adds == 0 && half < 0) {
        full = true;
        break;
      }
    }
  }
  sync();
  if (fill > sunk) sink_strings(strings + sunk, fill - sunk);
  return true;
}

}  // namespace

bool uncrunch_blocks(UncrunchDecoder& d, InStream& in, uint32_t& packed_left, NcrDecoder* ncr,
                     UnpackOutput& output) {
  bool full = false;
  return uncrunch_run<false>(d, in, packed_left, ncr, output, full);
}

bool uncrunch_blocks_until_full(UncrunchDecoder& d, InStream& in, uint32_t& packed_left,
                                NcrDecoder* ncr, UnpackOutput& output, bool& full) {
  full = false;
  return uncrunch_run<true>(d, in, packed_left, ncr, output, full);
}
