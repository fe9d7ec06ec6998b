// Decoding a squeezed stream in pieces, from any bit.
//
// Once the tree is read (unsqueeze_start), the symbol that starts at a given bit is fixed by
// the bits from there on. So the code bytes can be cut into pieces decoded side by side,
// each from its own first bit. The decoding in order then takes each piece where the piece
// before really ended (a few bits into it, where that piece's last code ended): it goes on
// symbol by symbol from there until it stands on a symbol start the piece's own decoding
// found too, and from there on the two are the same. Huffman codes fall into step within a
// few symbols; where they do not, the decoding in order decodes the piece itself.
//
//   int depth = unsqueeze_tree_depth(u);        // -1: a tree with a cycle is not cut
//   UnsqueezeRun r = unsqueeze_run(u, p, n, from, stop, symbols, starts, max_starts);
//
// unsqueeze_run gives exactly the symbols (their low 8 bits) and the ends that
// unsqueeze_next gives from that bit: the same fast table, the bit walk past it, the end at
// SQUEEZE_EOF, at a child naming node 257 or above, and where the bytes run out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/unsqueeze.h"

// A piece's bytes are followed by this many readable bytes (their values do not matter):
// the bits are read eight bytes at a time.
constexpr size_t UNSQUEEZE_RUN_PAD = 8;

// The longest code of the tree from the root in bits (a child naming node 257 or above ends
// a code as a leaf does), or -1 when a walk can go round a cycle.
int unsqueeze_tree_depth(const UnsqueezeDecoder& u);

struct UnsqueezeRun {
  uint64_t end = 0;      // the bit after the last symbol taken, or after the end's code
  bool ended = false;    // the stream ends at `end`: SQUEEZE_EOF or a child past the table
  bool ran_out = false;  // the next symbol needs bits beyond the bytes (the stream ends too)
  size_t count = 0;      // symbols written
  size_t starts = 0;     // starts written: with the start of the code that ended the stream
};

// Decodes p[0..n) (bits from bit 0 of p[0] up; UNSQUEEZE_RUN_PAD readable bytes after n) from
// bit `from`, every symbol that starts before bit `stop`, into `symbols` (room for one per
// bit from `from` to `stop`). The starts of the first `max_starts` symbols go to `starts`,
// ascending.
UnsqueezeRun unsqueeze_run(const UnsqueezeDecoder& u, const uint8_t* p, size_t n, uint64_t from,
                           uint64_t stop, uint8_t* symbols, uint64_t* starts, size_t max_starts);
