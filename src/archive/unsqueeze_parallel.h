// A large squeezed entry decoded on several threads (codec/unsqueeze_split.h): the calling
// thread reads the code bytes in pieces and hands each to a worker, which decodes it from its
// first bit; the calling thread joins the pieces in order where their codes meet, and runs
// the NCR decoder, the checksum and the output as unpack_body does. The result is
// unpack_body's: status, checksum, bytes, the carried state and the stream's position.
#pragma once

#include <cstddef>

#include "archive/unpack.h"
#include "host/workers.h"

// Code bytes per piece: with one start in about 3 MB of symbols the joins cost nothing,
// and a piece's symbols (up to 8 per byte, about 1.5 on the corpus) stay a few MiB.
constexpr size_t SQUEEZE_PIECE = 512 * 1024;

// unpack_body(u, in, out, h, METHOD_SQUEEZED), its pieces decoded on `pool` (which has
// `workers` threads; the jobs go ahead of its others). A tree with a cycle, or fewer than
// two pieces of code bytes, are decoded on the calling thread alone.
UnpackStatus unpack_squeezed_parallel(Unpacker& u, InStream& in, OutStream* out,
                                      const EntryHeader& h, WorkerPool& pool, int workers,
                                      size_t piece = SQUEEZE_PIECE);
