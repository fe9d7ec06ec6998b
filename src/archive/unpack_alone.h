// Unpacking an entry apart from the entries before it, as a worker thread does, with what
// it takes to prove the result equal to unpacking the entries one after the other.
//
// An Unpacker carries state from entry to entry: NCR's repeat_byte (a run at the very start
// of an entry repeats the last literal of the entry before), and the squeeze decode-tree
// nodes beyond an entry's own node count (and the words a tree cut short by the end of the
// file did not read). The uncrunch decoder carries nothing that its output depends on: its
// start sets the table, the code reader and the string stack afresh, and the history it
// keeps is only used for strings added since that start.
//
// unpack_alone decodes with repeat_byte set to ALONE_REPEAT_BYTE and whatever tree the
// Unpacker held, notes whether the entry used what it carried, and keeps what the entry
// leaves for the next. The caller, which keeps the true carried state in an Unpacker of its
// own in archive order:
//
//   UnpackAlone r;  unpack_alone(worker_unpacker, span, n, h, &out_or_null, r);   (any thread)
//   ... in archive order, with the true state in u:
//   if (alone_holds(u, r)) { use r; carry_alone(u, r); }  else unpack_body(u, ...) again
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/unpack.h"

// The repeat_byte an entry decoded alone starts with.
constexpr uint16_t ALONE_REPEAT_BYTE = 0;

// How far past its packed bytes an entry's decoder may read: a squeezed entry's node count
// and tree (2 + 4 * 256 bytes) are not charged to its budget of packed_size code bytes.
constexpr size_t ALONE_OVERREAD = 2 + 4 * MAX_NODE_COUNT;

// The bytes an entry's decoding may read, from its first packed byte: its packed bytes, and
// for a squeezed entry ALONE_OVERREAD more (each cut at the end of the file by the caller).
inline int64_t alone_span(const EntryHeader& h) {
  return body_length(h) + (h.method == METHOD_SQUEEZED ? static_cast<int64_t>(ALONE_OVERREAD) : 0);
}

struct UnpackAlone {
  UnpackStatus status = UnpackStatus::OK;
  uint16_t crc = 0;       // checksum of what was produced
  uint64_t consumed = 0;  // bytes the decoder read from the span
  bool used_repeat = false;  // a run repeated the carried repeat_byte (ALONE_REPEAT_BYTE here)
  bool used_tree = false;    // the squeeze tree may have led to nodes of earlier entries
  bool output_failed = false;  // the output stream failed (a memory stream over its limit)
  // What the entry leaves for the next: its last plain literal, if it wrote one...
  bool literal_seen = false;
  uint16_t repeat_byte = 0;
  // ...and, for a squeezed entry, its node count and the nodes its start wrote (node 0's
  // preset and nodes 0..N-1; none when the count was out of range).
  bool squeezed = false;
  int16_t node_count = 0;
  std::vector<DecodeNode> nodes;
};

// Decodes the entry `h` from `span` (n bytes from its first packed byte, as alone_span and
// the end of the file give them) into `out` (or none), with `u` as scratch.
void unpack_alone(Unpacker& u, const uint8_t* span, size_t n, const EntryHeader& h,
                  OutStream* out, UnpackAlone& r);

// True when `r` is what unpacking the entry with the carried state in `u` gives.
bool alone_holds(const Unpacker& u, const UnpackAlone& r);
// Brings the carried state in `u` to where unpacking the entry would have left it.
void carry_alone(Unpacker& u, const UnpackAlone& r);

// The carried state itself, kept aside so that an entry can be unpacked again from where it
// began (a first attempt into memory that met more output than its header declared): NCR's
// repeat_byte and the squeeze tree with its node count (2 + 4 * 257 bytes).
struct CarriedState {
  uint16_t repeat_byte = 0;
  int16_t node_count = 0;
  DecodeNode tree[DECODE_TREE_SIZE] = {};
};
void save_carried(const Unpacker& u, CarriedState& s);
void restore_carried(Unpacker& u, const CarriedState& s);
