#include "codec/unsqueeze_split.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The bits of p from bit `pos` on, the first in bit 0 (57 of them at least).
inline uint64_t bits_at(const uint8_t* p, uint64_t pos) {
  uint64_t w;
  std::memcpy(&w, p + (pos >> 3), 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w >> (pos & 7);
}

}  // namespace

int unsqueeze_tree_depth(const UnsqueezeDecoder& u) {
  // Depth first over what the root reaches, each node's depth worked out from its children's
  // once they are done (a node reached by two paths is walked once): colour 1 while a node
  // is on the path from the root, 2 once its depth is known.
  uint8_t colour[DECODE_TREE_SIZE] = {};
  int depth[DECODE_TREE_SIZE];
  int stack[DECODE_TREE_SIZE];
  int next_child[DECODE_TREE_SIZE];
  int top = 0;
  stack[top] = 0;
  next_child[top] = 0;
  colour[0] = 1;
  while (top >= 0) {
    const int v = stack[top];
    if (next_child[top] < 2) {
      const int child = next_child[top]++ == 0 ? u.decode_tree[v].left : u.decode_tree[v].right;
      if (child < 0 || child >= DECODE_TREE_SIZE) continue;  // a leaf, or the end
      if (colour[child] == 1) return -1;                      // on the path: a cycle
      if (colour[child] == 2) continue;
      colour[child] = 1;
      ++top;
      stack[top] = child;
      next_child[top] = 0;
      continue;
    }
    int d = 1;  // a leaf below it
    for (int child : {u.decode_tree[v].left, u.decode_tree[v].right})
      if (child >= 0 && child < DECODE_TREE_SIZE && depth[child] + 1 > d) d = depth[child] + 1;
    depth[v] = d;
    colour[v] = 2;
    --top;
  }
  return depth[0];
}

UnsqueezeRun unsqueeze_run(const UnsqueezeDecoder& u, const uint8_t* p, size_t n, uint64_t from,
                           uint64_t stop, uint8_t* symbols, uint64_t* starts, size_t max_starts) {
  const uint64_t total = static_cast<uint64_t>(n) * 8;
  const int32_t* const fast = u.fast;
  UnsqueezeRun r;
  uint64_t pos = from;
  size_t k = 0;
  // The start of the code that ends the stream is recorded too.
  auto finish = [&](uint64_t end, bool ended, bool out) {
    r.end = end;
    r.ended = ended;
    r.ran_out = out;
    r.count = k;
    r.starts = std::min(max_starts, k + (ended ? 1 : 0));
    return r;
  };
  auto ran_out = [&] { return finish(pos, true, true); };
  while (pos < stop) {
    if (k < max_starts) starts[k] = pos;
    if (pos >= total) return ran_out();
    const int32_t e = fast[bits_at(p, pos) & ((1u << FAST_BITS) - 1)];
    const int used = e & FAST_LENGTH_MASK;
    if (e & static_cast<int32_t>(0x80000000u | FAST_NODE)) [[unlikely]] {
      if (e < 0) {  // the end symbol, or a child past the table
        if (pos + static_cast<uint64_t>(used) > total) return ran_out();
        return finish(pos + static_cast<uint64_t>(used), true, false);
      }
      // A code longer than the table: bit by bit from the node reached.
      if (pos + FAST_BITS > total) return ran_out();
      uint64_t q = pos + FAST_BITS;
      int v = e >> 8;
      while (v >= 0) {
        if (v >= DECODE_TREE_SIZE) break;
        if (q >= total) return ran_out();
        const int bit = (p[q >> 3] >> (q & 7)) & 1;
        ++q;
        v = bit ? u.decode_tree[v].right : u.decode_tree[v].left;
      }
      if (v >= 0 || -(v + 1) == SQUEEZE_EOF) return finish(q, true, false);
      symbols[k++] = static_cast<uint8_t>(-(v + 1));
      pos = q;
      continue;
    }
    if (pos + static_cast<uint64_t>(used) > total) return ran_out();
    symbols[k++] = static_cast<uint8_t>(e >> 8);
    pos += static_cast<uint64_t>(used);
  }
  return finish(pos, false, false);
}
