// Unsqueeze: the Huffman decoder of method 4, whose symbols are the entry's NCR stream.
//
// Stream: node count N (signed 16-bit LE, 0..256), N nodes of two signed 16-bit LE words
// (left on a 0 bit, right on a 1 bit; v >= 0 names node v, v < 0 is the leaf of symbol
// -(v + 1), SQUEEZE_EOF = 256 ends), then the code bits, each byte from bit 0 up. N = 0
// means a root whose both children are SQUEEZE_EOF. The count and the tree are read
// straight from the stream, not through get_packed_byte (they are not charged to
// packed_left).
//
//   UnsqueezeDecoder& u = ...;  (the caller's, kept from entry to entry: see damaged trees)
//   if (!unsqueeze_start(u, in, packed_left)) ... the tree is damaged
//   unsqueeze_blocks(u, in, packed_left, ncr, output);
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
// packed bytes (or the end of the file) bound the work. So does a count or tree cut short by
// the end of the file: the words not read keep what they held. unsqueeze_start tells when a
// tree may use what earlier entries left (`used_carried`: a child naming a node in
// node_count..256, or a word not read), so that an entry decoded apart from the entries
// before it can be known to need them.
#pragma once

#include <cstdint>

#include "codec/ncr.h"
#include "codec/packed_input.h"
#include "codec/unpack_output.h"
#include "host/stream.h"

#include "codec/squeeze_format.h"  // SQUEEZE_EOF: end symbol, coded once after the last byte
constexpr int DECODE_TREE_SIZE = 257;
constexpr int MAX_NODE_COUNT = 256;
constexpr int FAST_BITS = 12;

struct DecodeNode {
  int16_t left;   // followed on a 0 bit
  int16_t right;  // followed on a 1 bit
};

// Symbols decoded a block at a time wait here for the NCR decoder.
constexpr size_t UNSQUEEZE_BLOCK = 64 * 1024;

struct UnsqueezeDecoder {
  int16_t node_count = 0;                         // N of the current entry
  DecodeNode decode_tree[DECODE_TREE_SIZE] = {};  // nodes beyond N keep what they held before
  uint32_t bit_buffer = 0;  // the bits of the current byte not used yet, next one in bit 0
  int bit_count = 0;        // how many of them (0: the next bit needs a fresh byte)
  bool ended = false;       // SQUEEZE_EOF or the end of the data was met: -1 from now on
  bool used_carried = false;  // the tree may lead to words of earlier entries (see above)
  // Per FAST_BITS-bit pattern from the root: (value << 8) | (node flag << 7) | bits used.
  // value: the symbol, -1 for the end, or with the node flag the node reached.
  int32_t fast[1 << FAST_BITS] = {};
  // Per pattern: up to three whole symbols that fit in its FAST_BITS bits, as
  // (third << 24) | (second << 16) | (first << 8) | (count << 5) | bits used, the low 8 bits
  // of each symbol; count 0 where the pattern starts with a node, the end or a long code.
  // Built for entries large enough to repay it; one lookup then yields all the symbols its
  // bits hold (text: 227 -> about 350 MB/s here; with long codes, one symbol as before).
  // The block loop stores all four bytes of (m >> 8) and keeps `count`: it needs 4 bytes of
  // room in `symbols`.
  uint32_t multi[1 << FAST_BITS] = {};
  bool use_multi = false;
  uint8_t symbols[UNSQUEEZE_BLOCK];  // decoded symbols (low 8 bits) for the NCR decoder
};

constexpr int32_t FAST_NODE = 0x80;
constexpr int32_t FAST_LENGTH_MASK = 0x1F;

// Reads the node count and the tree and builds the tables; false for a count outside
// 0..256 (the stream is damaged: "File has an invalid decode tree"). `packed_left`: the
// entry's budget, which decides whether the multi-symbol table pays.
bool unsqueeze_start(UnsqueezeDecoder& u, InStream& in, uint32_t packed_left);
// The bit-by-bit walk from node v: the slow path, and the rest of codes longer than the
// table. The next symbol, or -1 at SQUEEZE_EOF or the end of the packed data.
[[gnu::noinline]] int unsqueeze_walk(UnsqueezeDecoder& u, InStream& in, uint32_t& packed_left, int v);
// After unsqueeze_start: every symbol until the end (its low 8 bits) to the NCR decoder.
void unsqueeze_blocks(UnsqueezeDecoder& u, InStream& in, uint32_t& packed_left, NcrDecoder& ncr,
                      UnpackOutput& output);
