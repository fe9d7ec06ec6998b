#include "codec/squeeze.h"

#include <bit>
#include <climits>
#include <cstring>

#include "codec/crc16.h"
#include "codec/ncr.h"


namespace {

constexpr int FIRST_INNER = SQUEEZE_SYMBOLS;  // inner nodes are numbered from 257

int inner_node_count(const SqueezeEncoder& e) {
  int root = e.tree_root;
  return root >= FIRST_INNER ? root - (FIRST_INNER - 1) : 0;
}

void put_word(OutStream& out, int value) {
  put_byte(out, value & 0xFF);
  put_byte(out, (value >> 8) & 0xFF);
}

}  // namespace

void squeeze_start(SqueezeEncoder& e) {
  for (SqueezeNode& n : e.nodes) n = SqueezeNode{0, 0, -1, -1};
  for (uint32_t& c : e.symbol_count) c = 0;
}

void scale_weights(SqueezeEncoder& e, uint16_t ceiling) {
  SqueezeNode* n = e.nodes;
  uint16_t divisor;
  bool raised;
  do {
    // With the ceiling 65535 this counts the carries of the 16-bit running sum; below it
    // (the total then fits 16 bits) it is 1 exactly when the total exceeds the ceiling.
    uint16_t overflow = 0;
    uint16_t sum = 0;
    for (int s = 0; s < SQUEEZE_SYMBOLS; ++s) {
      if (n[s].weight > static_cast<uint16_t>(ceiling - sum)) ++overflow;
      sum = static_cast<uint16_t>(sum + n[s].weight);
    }
    divisor = static_cast<uint16_t>(overflow + 1);
    // A weight below the divisor would vanish in the division: raise it, then count again.
    raised = false;
    for (int s = 0; s < SQUEEZE_SYMBOLS; ++s)
      if (n[s].weight != 0 && n[s].weight < divisor) {
        n[s].weight = divisor;
        raised = true;
      }
  } while (raised);
  if (divisor > 1)
    for (int s = 0; s < SQUEEZE_SYMBOLS; ++s)
      n[s].weight = static_cast<uint16_t>(n[s].weight / divisor);
}

void sift_down(const SqueezeEncoder& e, int16_t* list, int top, int bottom) {
  for (;;) {
    int k = 2 * top + 1;
    if (k > bottom) return;
    k += k < bottom && node_greater(e, list[k], list[k + 1]);  // a tie takes the left child
    if (!node_greater(e, list[top], list[k])) return;  // a parent equal to its child stays
    int16_t t = list[top];
    list[top] = list[k];
    list[k] = t;
    top = k;
  }
}

void make_heap(const SqueezeEncoder& e, int16_t* list, int n) {
  for (int i = (n - 2) / 2; i >= 0; --i) sift_down(e, list, i, n - 1);
}

void build_tree(SqueezeEncoder& e, int16_t* list, int n) {
  SqueezeNode* nodes = e.nodes;
  int next = FIRST_INNER;
  while (n > 1) {
    int a = list[0];
    --n;
    list[0] = list[n];
    sift_down(e, list, 0, n - 1);
    int b = list[0];
    list[0] = static_cast<int16_t>(next);  // the new node takes the top position
    SqueezeNode& m = nodes[next];
    m.left = static_cast<int16_t>(a);
    m.right = static_cast<int16_t>(b);
    m.weight = static_cast<uint16_t>(nodes[a].weight + nodes[b].weight);
    m.depth = static_cast<int16_t>((nodes[a].depth > nodes[b].depth ? nodes[a].depth
                                                                      : nodes[b].depth) + 1);
    sift_down(e, list, 0, n - 1);
    ++next;
  }
  e.tree_root = list[0];
}

int assign_codes(SqueezeEncoder& e, int level, int node) {
  const SqueezeNode& n = e.nodes[node];
  if (n.left < 0 && n.right < 0) {
    // Store length and bits even for a code that is too long; the caller retries anyway.
    unsigned mask = level >= 16 ? 0xFFFFu : (1u << level) - 1;
    e.code_length[node] = static_cast<uint16_t>(level);
    e.code_bits[node] = static_cast<uint16_t>(e.running_code & mask);
    return level > SQUEEZE_MAX_CODE ? -1 : 0;
  }
  // Bit `level` of the path is the branch taken at this depth (lost beyond 16 bits, where
  // the code fails anyway).
  unsigned bit = level < 16 ? 1u << level : 0;
  if (n.left >= 0) {
    e.running_code = static_cast<uint16_t>(e.running_code & ~bit);
    if (assign_codes(e, level + 1, n.left) < 0) return -1;
  }
  if (n.right >= 0) {
    e.running_code = static_cast<uint16_t>(e.running_code | bit);
    if (assign_codes(e, level + 1, n.right) < 0) return -1;
  }
  return 0;
}

int32_t squeeze_plan(SqueezeEncoder& e) {
  squeeze_count(e, -1);
  uint16_t ceiling = 0xFFFF;
  for (;;) {
    scale_weights(e, ceiling);
    ceiling = static_cast<uint16_t>(ceiling / 2);
    int16_t list[SQUEEZE_SYMBOLS];
    int n = 0;
    for (int s = 0; s < SQUEEZE_SYMBOLS; ++s)
      if (e.nodes[s].weight != 0) {
        e.nodes[s].depth = 0;
        list[n++] = static_cast<int16_t>(s);
      }
    make_heap(e, list, n);
    build_tree(e, list, n);
    for (uint16_t& len : e.code_length) len = 0;
    if (assign_codes(e, 0, e.tree_root) == 0) break;
  }
  // The exact counts, not the scaled weights, decide the size. The bit total is kept in
  // 64 bits: at 8 bits and more per symbol a 32-bit total wraps for files of 512 MiB.
  uint64_t bits = 0;
  for (int s = 0; s < SQUEEZE_SYMBOLS; ++s)
    bits += static_cast<uint64_t>(e.symbol_count[s]) * e.code_length[s];
  uint64_t bytes = (bits + 7) / 8 + 2 + 4 * static_cast<uint64_t>(inner_node_count(e));
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

int32_t write_tree(const SqueezeEncoder& e, OutStream& archive) {
  int root = e.tree_root;
  int count = inner_node_count(e);
  put_word(archive, count);
  // Root first, then the inner nodes in the reverse order of their creation: a node's pair
  // stands at position root - node, and every child stands after its parent.
  for (int i = 0; i < count; ++i) {
    const SqueezeNode& n = e.nodes[root - i];
    for (int child : {n.left, n.right})
      put_word(archive, child < FIRST_INNER ? ~child : root - child);
  }
  return 4 * count + 2;
}

namespace {

// Codes are gathered in a word, the next bit in bit 0, a few at a time: they are joined
// apart from the word, so the bits waiting (fewer than 8) and the new ones take one shift
// and one add, and then the STORE bytes that can hold them are stored at once and the whole
// ones kept. No test per code for a full byte. Two codes (at most 32 bits) take a 5-byte
// store; three (at most 48) an 8-byte one, and one step of the chain through `bits` and
// `length` serves three codes instead of two.
template <int STORE = 5>
[[gnu::always_inline]] inline void put_bits(uint64_t& bits, uint32_t& length, uint8_t*& o,
                                            uint64_t more, uint32_t more_length) {
  bits |= more << length;
  length += more_length;
  for (int k = 0; k < STORE; ++k) o[k] = static_cast<uint8_t>(bits >> (8 * k));
  o += length >> 3;
  bits >>= length & ~7u;
  length &= 7;
}

}  // namespace

size_t squeeze_code_block(const SqueezeEncoder& q, SqueezeBits& b, const uint8_t* p, size_t m,
                          uint8_t* out) {
  uint64_t bits = b.bits;  // in locals: the loop keeps them in registers
  uint32_t length = b.length;
  uint8_t* o = out;
  size_t i = 0;
  for (; i + 3 <= m; i += 3) {
    const uint32_t x = p[i], y = p[i + 1], z = p[i + 2];
    const uint32_t lx = q.code_length[x], lxy = lx + q.code_length[y];
    put_bits<8>(bits, length, o,
                q.code_bits[x] | (static_cast<uint64_t>(q.code_bits[y]) << lx) |
                    (static_cast<uint64_t>(q.code_bits[z]) << lxy),
                lxy + q.code_length[z]);
  }
  for (; i + 2 <= m; i += 2) {
    const uint32_t x = p[i], y = p[i + 1];
    put_bits(bits, length, o,
             q.code_bits[x] | (static_cast<uint64_t>(q.code_bits[y]) << q.code_length[x]),
             static_cast<uint32_t>(q.code_length[x] + q.code_length[y]));
  }
  if (i < m) put_bits(bits, length, o, q.code_bits[p[i]], q.code_length[p[i]]);
  b.bits = bits;
  b.length = length;
  return static_cast<size_t>(o - out);
}

size_t squeeze_join_piece(SqueezeBits& b, const uint8_t* piece, size_t n, const SqueezeBits& tail,
                          uint8_t* out) {
  uint8_t* o = out;
  const uint32_t shift = b.length;
  if (shift == 0) {
    std::memcpy(o, piece, n);
    o += n;
  } else {
    // Eight bytes at a time: each word moves up by `shift` bits, the bits it pushes out
    // begin the next one.
    uint64_t carry = b.bits;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {  // a word's first byte is its low one
      for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, piece + i, 8);
        const uint64_t shifted = (w << shift) | carry;
        std::memcpy(o, &shifted, 8);
        o += 8;
        carry = w >> (64 - shift);
      }
    }
    for (; i < n; ++i) {
      const uint32_t x = piece[i];
      *o++ = static_cast<uint8_t>((x << shift) | carry);
      carry = x >> (8 - shift);
    }
    b.bits = carry;
  }
  put_bits(b.bits, b.length, o, tail.bits, tail.length);
  return static_cast<size_t>(o - out);
}

size_t squeeze_code_end(const SqueezeEncoder& q, SqueezeBits& b, uint8_t* out) {
  uint8_t* o = out;
  put_bits(b.bits, b.length, o, q.code_bits[SQUEEZE_EOF], q.code_length[SQUEEZE_EOF]);
  if (b.length > 0) *o++ = static_cast<uint8_t>(b.bits);  // the last byte, zero bits above
  b = SqueezeBits{};
  return static_cast<size_t>(o - out);
}

namespace {

// The codes of p[0..m) after the bits waiting in b, in batches of SQUEEZE_BATCH through the
// code stage; returns the whole bytes written.
int32_t code_all(SqueezeEncoder& q, SqueezeBits& b, const uint8_t* p, size_t m,
                 OutStream& archive) {
  int32_t count = 0;
  for (size_t i = 0; i < m; i += SQUEEZE_BATCH) {
    const size_t k = m - i < SQUEEZE_BATCH ? m - i : SQUEEZE_BATCH;
    const size_t made = squeeze_code_block(q, b, p + i, k, q.code_stage);
    write_block(archive, q.code_stage, made);
    count += static_cast<int32_t>(made);
  }
  return count;
}

int32_t code_end(SqueezeEncoder& q, SqueezeBits& b, OutStream& archive) {
  const size_t made = squeeze_code_end(q, b, q.code_stage);
  write_block(archive, q.code_stage, made);
  return static_cast<int32_t>(made);
}

}  // namespace

int32_t squeeze_write_blocks(SqueezeEncoder& q, InStream& input, OutStream& archive,
                             InputCount& read, void (*on_block)(void* context, size_t n),
                             void* context) {
  q.ncr_stage.resize(ncr_block_room(STREAM_BUFFER_SIZE));
  uint8_t* const ncr = q.ncr_stage.data();
  int32_t count = write_tree(q, archive);
  SqueezeBits b;
  NcrEncoder e;
  for (size_t have; (have = ncr_input_block(input)) > 0;) {
    read.crc = crc16_block(read.crc, input.next, have);
    read.length += static_cast<uint32_t>(have);
    size_t m = ncr_encode_block(e, input.next, have, ncr);
    input.next += have;
    count += code_all(q, b, ncr, m, archive);
    if (on_block) on_block(context, have);
  }
  size_t m = ncr_encode_finish(e, ncr);
  count += code_all(q, b, ncr, m, archive);
  return count + code_end(q, b, archive);
}

int32_t squeeze_write_ncr(SqueezeEncoder& q, const uint8_t* ncr, size_t m, OutStream& archive) {
  int32_t count = write_tree(q, archive);
  SqueezeBits b;
  count += code_all(q, b, ncr, m, archive);
  return count + code_end(q, b, archive);
}
