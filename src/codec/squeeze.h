// SqueezeEncoder: Huffman coding of a file's NCR stream into the body of a squeezed entry.
//
// Two passes over the same NCR byte sequence. The analysis pass only counts; squeeze_plan
// then builds a code of at most 16 bits per symbol and predicts the body's exact size, so
// the packing pipeline can weigh squeezing against the other methods before writing
// anything. Only when squeezing wins is the file read again and the body written.
//
//   squeeze_start();
//   for (int c; (c = ncr_next_byte(in)) >= 0;) squeeze_count(c);
//   int32_t predicted = squeeze_plan();
//   ... rewind the input, ncr_encoder_reset() ...
//   int32_t written = squeeze_write(in, archive);   // == predicted
//
// The body: the word N (inner nodes), N pairs of child words (leaf s as ~s, inner node as
// the position of its pair), then the codes of the NCR bytes and of SQUEEZE_EOF, packed from
// bit 0 of each byte upward, zero bits up to the byte boundary, and nothing more.
#pragma once

#include <cstdint>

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

struct SqueezeEncoder {
  SqueezeNode nodes[SQUEEZE_NODES];
  uint32_t symbol_count[SQUEEZE_SYMBOLS];  // exact occurrences; serve only the prediction
  uint16_t code_length[SQUEEZE_SYMBOLS];   // bits per code, 0 for an absent symbol
  uint16_t code_bits[SQUEEZE_SYMBOLS];     // right-aligned; bit 0 is the branch at the root
  int16_t tree_root;
  uint16_t running_code;                   // branches of the current path in assign_codes
};

extern SqueezeEncoder squeeze_encoder;

// Clears all 513 nodes and the 257 counters. Call at the start of each analysis pass.
void squeeze_start();

// Counts one NCR byte (0..255); -1 counts SQUEEZE_EOF. The weight saturates at 65535, the
// exact count goes on.
inline void squeeze_count(int16_t symbol) {
  int s = symbol < 0 ? SQUEEZE_EOF : (symbol & 0xFF);
  SqueezeNode& n = squeeze_encoder.nodes[s];
  n.weight = static_cast<uint16_t>(n.weight + (n.weight != SQUEEZE_MAX_WEIGHT));
  ++squeeze_encoder.symbol_count[s];
}

// After the last squeeze_count: counts SQUEEZE_EOF, builds the tree and the codes (scaling
// the weights until no code exceeds 16 bits), and returns the exact size
// in bytes of the body squeeze_write will produce.
int32_t squeeze_plan();


// Internal steps, visible for tests.

// Scales the leaf weights (16-bit wrapping arithmetic) so that they add up to at most
// about `ceiling`, keeping every nonzero weight nonzero.
void scale_weights(uint16_t ceiling);
// Heap order: heavier is greater; between equal weights the deeper subtree is greater.
inline bool node_greater(int a, int b) {
  const SqueezeNode* n = squeeze_encoder.nodes;
  return n[a].weight > n[b].weight || (n[a].weight == n[b].weight && n[a].depth > n[b].depth);
}
// Min-heap of node numbers in list[0..bottom]; list[top] moves down to its place.
void sift_down(int16_t* list, int top, int bottom);
void make_heap(int16_t* list, int n);
// Merges the two least nodes until one is left, creating inner nodes 257, 258, ...; sets
// tree_root.
void build_tree(int16_t* list, int n);
// Gives every leaf below `node` its code; -1 at the first code longer than 16 bits.
int assign_codes(int level, int node);
// Writes N and the child pairs, root first; returns 4N + 2.
int32_t write_tree(OutStream& archive);
