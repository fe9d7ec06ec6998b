// Unsqueeze: the Huffman decoder of method 4, whose symbols are the entry's NCR stream.
//
// Stream: node count N (signed 16-bit LE, 0..256), N nodes of two signed 16-bit LE words
// (left on a 0 bit, right on a 1 bit; v >= 0 names node v, v < 0 is the leaf of symbol
// -(v + 1), SQUEEZE_EOF = 256 ends), then the code bits, each byte from bit 0 up. N = 0
// means a root whose both children are SQUEEZE_EOF. The count and the tree are read
// straight from the stream, not through get_packed_byte (they are not charged to
// packed_left).
//
//   unsqueeze_start(in);  for (int s; (s = unsqueeze_next(in)) >= 0;) ncr_put_byte(s, out);
//
// Decoding looks up the next FAST_BITS bits in a table built from the tree at start
// (`fast`), which gives exactly what walking the tree bit by bit gives, on any tree: the
// symbol (or end) and the number of bits it takes, or the node reached after FAST_BITS bits
// of a longer code, from where the walk goes on bit by bit. The table peeks at the next two
// bytes in the stream buffer but consumes only the bytes whose bits it uses, so a byte is
// read only when its first bit is needed and nothing after SQUEEZE_EOF is read. Near the end
// of the buffer or of the packed bytes, the plain bit walk is used.
//
// Damaged trees: children naming nodes in node_count..256 use what the table holds (nodes of
// earlier entries, zeros at first: a zero node leads back to the root); a child naming node
// 257 or above ends the stream as the end of the data does. Every step uses one bit, so the
// packed bytes (or the end of the file) bound the work.
#pragma once

#include <cstdint>

#include "codec/unpack.h"
#include "host/stream.h"

#include "codec/squeeze_format.h"  // SQUEEZE_EOF: end symbol, coded once after the last byte
constexpr int DECODE_TREE_SIZE = 257;
constexpr int MAX_NODE_COUNT = 256;
constexpr int FAST_BITS = 12;

struct DecodeNode {
  int16_t left;   // followed on a 0 bit
  int16_t right;  // followed on a 1 bit
};

struct UnsqueezeDecoder {
  int16_t node_count;                        // N of the current entry
  DecodeNode decode_tree[DECODE_TREE_SIZE];  // nodes beyond N keep what they held before
  uint32_t bit_buffer;  // the bits of the current byte not used yet, next one in bit 0
  int bit_count;        // how many of them (0: the next bit needs a fresh byte)
  bool ended;           // SQUEEZE_EOF or the end of the data was met: -1 from now on
  // Per FAST_BITS-bit pattern from the root: (value << 8) | (node flag << 7) | bits used.
  // value: the symbol, -1 for the end, or with the node flag the node reached.
  int32_t fast[1 << FAST_BITS];
  // Per pattern: up to three whole symbols that fit in its FAST_BITS bits, as
  // (third << 24) | (second << 16) | (first << 8) | (count << 5) | bits used, the low 8 bits
  // of each symbol; count 0 where the pattern starts with a node, the end or a long code.
  // Built for entries large enough to repay it; one lookup then yields all the symbols its
  // bits hold (text: 227 -> about 350 MB/s here; with long codes, one symbol as before).
  uint32_t multi[1 << FAST_BITS];
  bool use_multi;
};

constexpr int32_t FAST_NODE = 0x80;
constexpr int32_t FAST_LENGTH_MASK = 0x1F;

extern UnsqueezeDecoder unsqueeze_decoder;

// Reads the node count and the tree; fatal "File has an invalid decode tree" for a count
// outside 0..256.
void unsqueeze_start(InStream& in);
// The bit-by-bit walk from node v: the slow path, and the rest of codes longer than the table.
[[gnu::noinline]] int unsqueeze_walk(InStream& in, int v);

// The next symbol (0..255, or up to 32767 from a damaged leaf), or -1 at SQUEEZE_EOF or the
// end of the packed data.
inline int unsqueeze_next(InStream& in) {
  UnsqueezeDecoder& u = unsqueeze_decoder;
  if (u.ended) [[unlikely]] return -1;
  if (packed_left < 2 || in.end - in.next < 2) [[unlikely]] return unsqueeze_walk(in, 0);
  int have = u.bit_count;
  uint32_t window = u.bit_buffer | (uint32_t{in.next[0]} << have) |
                    (uint32_t{in.next[1]} << (have + 8));
  int32_t e = u.fast[window & ((1u << FAST_BITS) - 1)];
  int used = e & FAST_LENGTH_MASK;
  // Consume only the bytes whose bits were used: 0, 1 or 2 (used - have is -6..12). No
  // branch here: whether a code ends in the current byte is as good as random.
  int bytes = (used - have + 7) >> 3;
  in.next += bytes;
  in.pushed = false;
  packed_left -= static_cast<uint32_t>(bytes);
  int left = have + 8 * bytes - used;
  u.bit_count = left;
  u.bit_buffer = (window >> used) & ((1u << left) - 1);
  if (e & FAST_NODE) [[unlikely]] return unsqueeze_walk(in, e >> 8);
  if (e < 0) [[unlikely]] u.ended = true;
  return e >> 8;
}
