#include "codec/unsqueeze.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the word loads below have a little-endian path and a portable one");

namespace {

// A word cut short by the end of the file leaves what `w` held (false).
bool read_word(InStream& in, int16_t& w) {
  int lo = get_byte(in);
  if (lo < 0) return false;
  int hi = get_byte(in);
  if (hi < 0) return false;
  w = static_cast<int16_t>(lo | (hi << 8));
  return true;
}

// A child word that names a node beyond the entry's own tree, but inside the table.
bool names_carried_node(int child, int node_count) {
  return child >= node_count && child < DECODE_TREE_SIZE;
}

int32_t fast_entry(int value, bool node, int used) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) << 8) | (node ? FAST_NODE : 0) |
         used;
}

// What a child word leads to when it is not a node to go on with: the symbol, or -1 (end).
int leaf_value(int child) {
  if (child >= DECODE_TREE_SIZE) return -1;  // outside the tree: ends the stream
  int s = -(child + 1);
  return s == SQUEEZE_EOF ? -1 : s;
}

// Fills the table entries whose low `depth` bits are `path`: the walk from the root along
// `path` stands at node v. Each entry is written once; the recursion is FAST_BITS deep at most.
void build_fast(UnsqueezeDecoder& u, int v, int depth, uint32_t path) {
  const DecodeNode& n = u.decode_tree[v];
  for (int bit = 0; bit < 2; ++bit) {
    int child = bit ? n.right : n.left;
    uint32_t p = path | (uint32_t(bit) << depth);
    int d = depth + 1;
    if (child >= 0 && child < DECODE_TREE_SIZE) {
      if (d < FAST_BITS) {
        build_fast(u, child, d, p);
      } else {
        u.fast[p] = fast_entry(child, true, d);
      }
      continue;
    }
    int32_t e = fast_entry(leaf_value(child), false, d);
    for (uint32_t i = p; i < (1u << FAST_BITS); i += 1u << d) u.fast[i] = e;
  }
}

// Whole symbols only: an entry that is neither a node nor the end. Only the low bits of a
// short code decide it, and the pattern holds them, so the symbols after the first are read
// from the table at the pattern shifted past the ones before.
void build_multi(UnsqueezeDecoder& u) {
  constexpr uint32_t MASK = (1u << FAST_BITS) - 1;
  for (uint32_t w = 0; w <= MASK; ++w) {
    uint32_t m = 0;
    int used = 0, count = 0;
    while (count < 3) {
      const int32_t e = u.fast[w >> used];
      if (e < 0 || (e & FAST_NODE)) break;
      const int len = e & FAST_LENGTH_MASK;
      if (used + len > FAST_BITS) break;
      m |= static_cast<uint32_t>((e >> 8) & 0xFF) << (8 * (count + 1));
      used += len;
      ++count;
    }
    u.multi[w] = count == 0 ? 0 : m | static_cast<uint32_t>(count) << 5 | static_cast<uint32_t>(used);
  }
}

constexpr uint32_t MULTI_FROM = 16 * 1024;  // packed bytes of an entry worth the table

}  // namespace

bool unsqueeze_start(UnsqueezeDecoder& u, InStream& in, uint32_t packed_left) {
  u.bit_buffer = 0;
  u.bit_count = 0;
  u.ended = false;
  bool whole = read_word(in, u.node_count);
  u.used_carried = !whole;
  if (u.node_count < 0 || u.node_count > MAX_NODE_COUNT) return false;
  u.decode_tree[0] = DecodeNode{-(SQUEEZE_EOF + 1), -(SQUEEZE_EOF + 1)};
  for (int i = 0; i < u.node_count; ++i) {
    whole = read_word(in, u.decode_tree[i].left) && whole;
    whole = read_word(in, u.decode_tree[i].right) && whole;
  }
  // With every word read, the walk from the root stays inside nodes 0..N-1 unless a child
  // names a node beyond them (the preset root of N = 0 names none).
  bool beyond = false;
  for (int i = 0; i < u.node_count; ++i)
    beyond = beyond || names_carried_node(u.decode_tree[i].left, u.node_count) ||
             names_carried_node(u.decode_tree[i].right, u.node_count);
  u.used_carried = !whole || beyond;
  build_fast(u, 0, 0, 0);
  u.use_multi = packed_left >= MULTI_FROM;
  if (u.use_multi) build_multi(u);
  return true;
}

int unsqueeze_walk(UnsqueezeDecoder& u, InStream& in, uint32_t& packed_left, int v) {
  while (v >= 0) {
    if (v >= DECODE_TREE_SIZE) {
      u.ended = true;
      return -1;
    }
    if (u.bit_count == 0) {
      int b = get_packed_byte(in, packed_left);
      if (b < 0) {
        u.ended = true;
        return -1;
      }
      u.bit_buffer = static_cast<uint32_t>(b);
      u.bit_count = 8;
    }
    int bit = u.bit_buffer & 1;
    u.bit_buffer >>= 1;
    --u.bit_count;
    v = bit ? u.decode_tree[v].right : u.decode_tree[v].left;
  }
  int s = -(v + 1);
  if (s == SQUEEZE_EOF) {
    u.ended = true;
    return -1;
  }
  return s;
}

namespace {
template <bool MULTI>
void unsqueeze_blocks_with(UnsqueezeDecoder& u, InStream& in, uint32_t& packed_left,
                           NcrDecoder& ncr, UnpackOutput& output) {
  uint8_t* const symbols = u.symbols;
  constexpr size_t BLOCK = UNSQUEEZE_BLOCK;
  const int32_t* const fast = u.fast;
  const uint32_t* const multi = u.multi;
  // Bits are taken from a 64-bit accumulator: the unused bits of the last byte consumed,
  // then whole bytes loaded ahead (within the buffer and the budget, which move together,
  // so `lim` holds until the next slow step). Bits above `count` are zero or the bits of the
  // bytes that follow. A byte counts as consumed once one of its bits is used: on leaving,
  // the whole bytes still in the accumulator are given back.
  const uint8_t* p0;
  const uint8_t* p;
  const uint8_t* lim;
  uint64_t acc;
  int count;
  auto load = [&] {
    p0 = p = in.next;
    lim = p0 + packed_span(in, packed_left);
    acc = u.bit_buffer;
    count = u.bit_count;
  };
  auto sync = [&] {
    const uint8_t* q = p - (count >> 3);
    if (q != p0) in.pushed = false;
    packed_left -= static_cast<uint32_t>(q - p0);
    in.next = q;
    u.bit_count = count & 7;
    u.bit_buffer = static_cast<uint32_t>(acc & ((uint64_t{1} << (count & 7)) - 1));
  };
  load();
  while (!u.ended) {
    size_t n = 0;
    while (n < BLOCK) {
      if (lim - p >= 8) [[likely]] {
        uint64_t next8;
        std::memcpy(&next8, p, 8);
        if constexpr (std::endian::native == std::endian::big) next8 = __builtin_bswap64(next8);
        acc |= next8 << count;  // the byte at p in the low bits
        p += (63 - count) >> 3;
        count |= 56;
      } else {
        for (; count <= 56 && p < lim; count += 8) acc |= uint64_t{*p++} << count;
      }
      int v = 0;  // where a bit walk starts
      if (count >= FAST_BITS) [[likely]] {
        bool special = false;
        do {
          if (MULTI && n + 4 <= BLOCK) {
            const uint32_t m = multi[acc & ((1u << FAST_BITS) - 1)];
            if (m != 0) {
              const int used = static_cast<int>(m & FAST_LENGTH_MASK);
              acc >>= used;
              count -= used;
              const uint32_t three = m >> 8;  // the symbols, first in the low byte
              if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(symbols + n, &three, 4);  // the fourth byte is room, not kept
              } else {
                for (int k = 0; k < 4; ++k) symbols[n + k] = static_cast<uint8_t>(three >> (8 * k));
              }
              n += (m >> 5) & 3;
              continue;
            }
          }
          int32_t e = fast[acc & ((1u << FAST_BITS) - 1)];
          int used = e & FAST_LENGTH_MASK;
          acc >>= used;
          count -= used;
          if (e & static_cast<int32_t>(0x80000000u | FAST_NODE)) [[unlikely]] {
            if (e < 0) {
              u.ended = true;
              break;
            }
            v = e >> 8;  // a code longer than the table: go on bit by bit
            special = true;
            break;
          }
          symbols[n++] = static_cast<uint8_t>(e >> 8);
        } while (count >= FAST_BITS && n < BLOCK);
        if (u.ended) break;
        if (!special) continue;
      }
      // Near the end of the buffer or of the packed bytes, or a long code: the bit walk.
      sync();
      int s = unsqueeze_walk(u, in, packed_left, v);
      load();
      if (s < 0) break;  // the walk has set ended
      symbols[n++] = static_cast<uint8_t>(s);
    }
    sync();
    load();
    ncr_decode_block(ncr, symbols, n, output);
  }
}
}  // namespace

void unsqueeze_blocks(UnsqueezeDecoder& u, InStream& in, uint32_t& packed_left, NcrDecoder& ncr,
                      UnpackOutput& output) {
  if (u.use_multi)
    unsqueeze_blocks_with<true>(u, in, packed_left, ncr, output);
  else
    unsqueeze_blocks_with<false>(u, in, packed_left, ncr, output);
}

