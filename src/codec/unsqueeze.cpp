#include "codec/unsqueeze.h"

#include "codec/unpack.h"
#include "driver/fatal.h"

UnsqueezeDecoder unsqueeze_decoder = {};

namespace {

// A word cut short by the end of the file leaves what `w` held.
void read_word(InStream& in, int16_t& w) {
  int lo = get_byte(in);
  if (lo < 0) return;
  int hi = get_byte(in);
  if (hi < 0) return;
  w = static_cast<int16_t>(lo | (hi << 8));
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

void unsqueeze_start(InStream& in) {
  UnsqueezeDecoder& u = unsqueeze_decoder;
  u.bit_buffer = 0;
  u.bit_count = 0;
  u.ended = false;
  read_word(in, u.node_count);
  if (u.node_count < 0 || u.node_count > MAX_NODE_COUNT)
    fatal("File has an invalid decode tree");
  u.decode_tree[0] = DecodeNode{-(SQUEEZE_EOF + 1), -(SQUEEZE_EOF + 1)};
  for (int i = 0; i < u.node_count; ++i) {
    read_word(in, u.decode_tree[i].left);
    read_word(in, u.decode_tree[i].right);
  }
  build_fast(u, 0, 0, 0);
  u.use_multi = packed_left >= MULTI_FROM;
  if (u.use_multi) build_multi(u);
}

int unsqueeze_walk(InStream& in, int v) {
  UnsqueezeDecoder& u = unsqueeze_decoder;
  while (v >= 0) {
    if (v >= DECODE_TREE_SIZE) {
      u.ended = true;
      return -1;
    }
    if (u.bit_count == 0) {
      int b = get_packed_byte(in);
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
