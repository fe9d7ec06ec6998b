// A large squeezed entry decoded on several threads (codec/unsqueeze_split.h): the calling
// thread reads the code bytes in pieces and hands each to a worker, which decodes it from its
// first bit; the calling thread joins the pieces in order where their codes meet. A worker
// then NCR-decodes each piece's symbols from the first point that needs nothing before it
// (a plain literal after a byte other than 0x90), and the calling thread decodes the few
// symbols before that point in order, joins the checksums (crc16_combine) and writes the
// output. The result is unpack_body's: status, checksum, bytes, the carried state and the
// stream's position.
#pragma once

#include <cstddef>

#include "archive/unpack.h"
#include "host/workers.h"

// Code bytes per piece: with one start in about 1.5 MB of symbols the joins still cost
// nothing, and a piece's symbols (up to 8 per byte, about 1.2 on the corpus) and output stay
// near a MiB. At 512 KiB the 14 pieces in flight at 7 threads held some 30 MiB when the
// corpus's 50 MiB file was extracted, with no gain in time over 256 KiB.
constexpr size_t SQUEEZE_PIECE = 256 * 1024;
// A worker's NCR decoding of a piece keeps at most this much output (and one step's more):
// NCR bytes stand for up to 128 times as many, and what is left is decoded in order.
constexpr size_t NCR_PIECE_OUTPUT = 8u << 20;

// Pieces held at once by unpack_squeezed_parallel on `workers` workers, in either stage:
// enough to keep the workers busy while the calling thread joins and writes (two a worker,
// and two more), and at most SQUEEZE_MOST_PIECES whatever the count of threads: at 256
// threads every one of the 166 pieces of the corpus's 50 MiB file was in flight at once
// (extracting it held 170 MiB).
constexpr size_t SQUEEZE_MOST_PIECES = 32;
size_t squeeze_pieces_in_flight(int workers);
// The memory those pieces hold while entry `h` is decoded (its output kept or not), about:
// each its code bytes, its symbols and its output (both estimated from the entry's ratio of
// output to packed bytes) and its NCR decoder's stage. 0 for an entry decoded on the calling
// thread alone (fewer than two pieces of code bytes).
size_t squeeze_pieces_memory(const EntryHeader& h, int workers, bool keep_output,
                             size_t piece = SQUEEZE_PIECE, size_t most_output = NCR_PIECE_OUTPUT);

// unpack_body(u, in, out, h, METHOD_SQUEEZED), its pieces decoded on `pool` (which has
// `workers` threads; the jobs go ahead of its others). A tree with a cycle, or fewer than
// two pieces of code bytes, are decoded on the calling thread alone.
UnpackStatus unpack_squeezed_parallel(Unpacker& u, InStream& in, OutStream* out,
                                      const EntryHeader& h, WorkerPool& pool, int workers,
                                      size_t piece = SQUEEZE_PIECE,
                                      size_t most_output = NCR_PIECE_OUTPUT);
