// SqueezeEncoder: Huffman coding of a file's NCR stream into the body of a squeezed entry.
//
// Two passes over the same NCR byte sequence. The analysis pass only counts; squeeze_plan
// then builds a code of at most 16 bits per symbol and predicts the body's exact size, so
// the packing pipeline can weigh squeezing against the other methods before writing
// anything. Only when squeezing wins is the file read again and the body written.
//
//   SqueezeEncoder& e = ...;  (the caller owns it; about 12 KiB, and the NCR stage once written)
//   squeeze_start(e);
//   for each NCR byte c: squeeze_count(e, c);    (or count_and_crunch_block, codec/crunch.h)
//   int32_t predicted = squeeze_plan(e);
//   ... rewind the input ...
//   int32_t written = squeeze_write_blocks(e, input, archive, read);   // == predicted
//
// The body: the word N (inner nodes), N pairs of child words (leaf s as ~s, inner node as
// the position of its pair), then the codes of the NCR bytes and of SQUEEZE_EOF, packed from
// bit 0 of each byte upward, zero bits up to the byte boundary, and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/input.h"
#include "host/stream.h"

#include "codec/squeeze_format.h"  // SQUEEZE_EOF: end symbol, coded once after the last byte
constexpr int SQUEEZE_SYMBOLS = 257;     // byte values 0..255 and SQUEEZE_EOF
constexpr int SQUEEZE_NODES = 513;       // 257 leaves, then up to 256 inner nodes
constexpr int SQUEEZE_MAX_CODE = 16;     // longest code the decoder's format allows
constexpr uint16_t SQUEEZE_MAX_WEIGHT = 0xFFFF;

struct SqueezeNode {
  uint16_t weight;  // leaf: counted frequency, saturated and scaled; inner: children's sum
  int16_t depth;    // height of the subtree: 0 for a leaf
  int16_t left;     // child on the 0 branch, -1 for none (a leaf has neither child)
  int16_t right;    // child on the 1 branch, -1 for none
};

// The writer codes NCR bytes in batches of SQUEEZE_BATCH into code_stage, then writes the
// batch. A code takes at most 16 bits, so a batch fills fewer than 2 * SQUEEZE_BATCH whole
// bytes; each store writes 8 bytes from where the whole bytes end (fewer than 8 bits waiting
// plus three codes of at most 48 make at most 55 bits) or 5 (a pair: at most 39 bits), and
// the stores of the last three codes begin at most 2 * (SQUEEZE_BATCH - 3) bytes in, those
// of a last pair 2 * (SQUEEZE_BATCH - 2): 2 * SQUEEZE_BATCH + 5 at most.
constexpr size_t SQUEEZE_BATCH = 16384;
constexpr size_t SQUEEZE_CODE_STAGE = 2 * SQUEEZE_BATCH + 8;
static_assert(SQUEEZE_CODE_STAGE >= 2 * SQUEEZE_BATCH + 5);
static_assert(2 * SQUEEZE_MAX_CODE + 7 <= 5 * 8, "a pair and the waiting bits fit one 5-byte store");
static_assert(3 * SQUEEZE_MAX_CODE + 7 <= 8 * 8, "three codes and the waiting bits fit one word");

struct SqueezeEncoder {
  SqueezeNode nodes[SQUEEZE_NODES];
  uint32_t symbol_count[SQUEEZE_SYMBOLS];  // exact occurrences; serve only the prediction
  uint16_t code_length[SQUEEZE_SYMBOLS];   // bits per code, 0 for an absent symbol
  uint16_t code_bits[SQUEEZE_SYMBOLS];     // right-aligned; bit 0 is the branch at the root
  int16_t tree_root;
  uint16_t running_code;                   // branches of the current path in assign_codes
  std::vector<uint8_t> ncr_stage;          // the writer's NCR block: ncr_block_room(STREAM_BUFFER_SIZE)
  uint8_t code_stage[SQUEEZE_CODE_STAGE];  // the writer's coded batch
};

// Clears all 513 nodes and the 257 counters. Call at the start of each analysis pass.
void squeeze_start(SqueezeEncoder& e);

// Counts one NCR byte (0..255); -1 counts SQUEEZE_EOF. The weight saturates at 65535, the
// exact count goes on.
inline void squeeze_count(SqueezeEncoder& e, int16_t symbol) {
  int s = symbol < 0 ? SQUEEZE_EOF : (symbol & 0xFF);
  SqueezeNode& n = e.nodes[s];
  n.weight = static_cast<uint16_t>(n.weight + (n.weight != SQUEEZE_MAX_WEIGHT));
  ++e.symbol_count[s];
}

// After the last squeeze_count: counts SQUEEZE_EOF, builds the tree and the codes (scaling
// the weights until no code exceeds 16 bits), and returns the exact size in bytes of the
// body squeeze_write_blocks will produce.
int32_t squeeze_plan(SqueezeEncoder& e);

// The tree, then the codes of the NCR stream of `input` (rewound) and of SQUEEZE_EOF, zero
// bits to the byte boundary. Returns the bytes written. The bytes read are checksummed and
// counted into `read`. `on_block`, when given, hears of every block of input taken (for
// progress). A failed write is the stream's to report.
int32_t squeeze_write_blocks(SqueezeEncoder& e, InStream& input, OutStream& archive,
                             InputCount& read, void (*on_block)(void* context, size_t n) = nullptr,
                             void* context = nullptr);

// The same body from the file's whole NCR stream ncr[0..m), kept from the analysis pass.
int32_t squeeze_write_ncr(SqueezeEncoder& e, const uint8_t* ncr, size_t m, OutStream& archive);

// The coding step itself, for a stream coded in pieces (archive/crunch_parallel.h): each
// piece is coded from bit 0 on its own, and the pieces are joined in order at the bit where
// the one before ends.
//
// The bits not yet making a whole byte, fewer than 8 between calls.
struct SqueezeBits {
  uint64_t bits = 0;
  uint32_t length = 0;
};
// Room for the whole bytes that coding m NCR bytes after up to 7 waiting bits can give, and
// for the stores of the last codes (as for code_stage): 2 bytes per code at most, 8 more.
constexpr size_t squeeze_code_room(size_t m) { return 2 * m + 8; }
// Codes p[0..m) after the bits waiting in b into `out` (room squeeze_code_room(m)); returns
// the whole bytes written and leaves the rest in b.
size_t squeeze_code_block(const SqueezeEncoder& e, SqueezeBits& b, const uint8_t* p, size_t m,
                          uint8_t* out);
// Appends a piece coded from bit 0 (n whole bytes, then its own waiting bits `tail`) after
// the bits waiting in b: what was written into `out` (room n + 8) is returned, the bits
// still waiting are left in b.
size_t squeeze_join_piece(SqueezeBits& b, const uint8_t* piece, size_t n, const SqueezeBits& tail,
                          uint8_t* out);
// The end of the stream: SQUEEZE_EOF's code and the last byte, zero bits above; returns the
// bytes written (at most 8).
size_t squeeze_code_end(const SqueezeEncoder& e, SqueezeBits& b, uint8_t* out);

// Internal steps, visible for tests.

// Scales the leaf weights (16-bit wrapping arithmetic) so that they add up to at most
// about `ceiling`, keeping every nonzero weight nonzero.
void scale_weights(SqueezeEncoder& e, uint16_t ceiling);
// Heap order: heavier is greater; between equal weights the deeper subtree is greater.
// Weight first, then depth (never negative): one comparison of the two as a 32-bit number,
// which the heap's walk takes without a branch.
inline uint32_t node_key(const SqueezeNode& n) {
  return static_cast<uint32_t>(n.weight) << 16 | static_cast<uint16_t>(n.depth);
}
inline bool node_greater(const SqueezeEncoder& e, int a, int b) {
  return node_key(e.nodes[a]) > node_key(e.nodes[b]);
}
// Min-heap of node numbers in list[0..bottom]; list[top] moves down to its place.
void sift_down(const SqueezeEncoder& e, int16_t* list, int top, int bottom);
void make_heap(const SqueezeEncoder& e, int16_t* list, int n);
// Merges the two least nodes until one is left, creating inner nodes 257, 258, ...; sets
// tree_root.
void build_tree(SqueezeEncoder& e, int16_t* list, int n);
// Gives every leaf below `node` its code; -1 at the first code longer than 16 bits.
int assign_codes(SqueezeEncoder& e, int level, int node);
// Writes N and the child pairs, root first; returns 4N + 2.
int32_t write_tree(const SqueezeEncoder& e, OutStream& archive);
