// One large file on several threads: its analysis (NCR, crunch, squeeze counting), the
// second pass of a packed or squeezed entry, and the unpacking of crunched and packed bodies.
//
// The stream is cut into pieces that worker threads encode, parse or decode
// (codec/crunch_split.h, codec/ncr_split.h) while the calling thread reads, writes and
// joins them in order; crunching and uncrunching run the table-filling start of the stream
// on the calling thread, as the one-thread codec does. The results are the one-thread
// results byte for byte; with one thread, or a stream too small to pay, the one-thread
// codec runs unchanged. Memory: at most threads + 2 pieces in flight, each a few MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/crunch.h"
#include "codec/input.h"
#include "codec/ncr.h"
#include "codec/squeeze.h"
#include "codec/unpack_output.h"
#include "host/stream.h"

// Below these sizes the threads' start and the joins cost more than the work saves: the
// files to analyse, the crunched bodies to decode, the files to pack and the packed bodies
// to decode (NCR alone). Measured on text, 1 thread against 15, medians (bench/
// parallel_bench.cpp, BM_parallel_small): the analysis of 1 MiB takes 6.1 ms against 7.8,
// of 2 MiB 12.6 against 8.5, of 4 MiB 25.8 against 9.9; uncrunching the crunched NCR stream
// of 256 KiB 0.8 against 1.8, of 1 MiB (a 0.7 MB body) 3.8 against 2.0; NCR-decoding 4 MiB
// 3.3 against 3.0, 8 MiB 6.3 against 4.2.
constexpr int64_t CRUNCH_PARALLEL_MIN_INPUT = 4 * 1024 * 1024;
constexpr int64_t UNCRUNCH_PARALLEL_MIN_PACKED = 1024 * 1024;
constexpr int64_t NCR_PARALLEL_MIN_INPUT = 8 * 1024 * 1024;
constexpr int64_t NCR_PARALLEL_MIN_PACKED = 8 * 1024 * 1024;

struct CrunchParallelState;

// The analysis pass's NCR encoding, crunch and squeeze counting of one file, taking the
// file's bytes (checksummed here):
//   CrunchParallel cp;  crunch_parallel_start(cp, threads, in_size(input));
//   if (cp.threads > 1) {                     (else the one-thread pass, unchanged)
//     crunch_start(e); squeeze_start(q);
//     for each block of the file: crunch_parallel_input(cp, e, q, p, n, out);
//     ncr_length = crunch_parallel_end(cp, e, q, out, read);  then crunch_finish(e, out).
//   }
// The start of the stream, until the string table is full, is encoded and crunched on the
// calling thread; the rest is cut into pieces of the file where the NCR encoding can start
// afresh (a byte unlike the one before it, or after a 0x90, or 255 bytes into a run), and
// workers encode and parse them. Codes reach `out` later than the bytes that give them;
// each call writes to the stream it is given (the analysis may move its output from memory
// to the work file in between).
struct WorkerPool;

struct CrunchParallel {
  int threads = 1;  // 1: the file is too small to pay, or one thread was asked for
  // Set before the start: a pool of `threads` workers already running, whose threads the
  // pieces then use (none: the pieces get threads of their own).
  WorkerPool* workers = nullptr;
  std::unique_ptr<CrunchParallelState> state;
  CrunchParallel();
  ~CrunchParallel();
};

// threads from the caller; below min_input bytes of file, cp.threads is 1.
void crunch_parallel_start(CrunchParallel& cp, int threads, int64_t input_size,
                           int64_t min_input = CRUNCH_PARALLEL_MIN_INPUT);
void crunch_parallel_input(CrunchParallel& cp, CrunchEncoder& e, SqueezeEncoder& q,
                           const uint8_t* p, size_t n, OutStream* out);
// crunch_parallel_input for the rest of the stream `in`, read straight into the pieces once
// they start. The output stream is asked for anew as the codes go out (the analysis may move
// its output from memory to the work file, or give it up: null), and `heard` hears of every
// stretch of the file read.
struct CrunchParallelSink {
  OutStream* (*out)(void* context);
  void (*heard)(void* context, size_t n);
  void* context;
};
void crunch_parallel_read(CrunchParallel& cp, CrunchEncoder& e, SqueezeEncoder& q, InStream& in,
                          const CrunchParallelSink& sink);
// The rest of the codes written; returns the length of the file's NCR stream. The file's
// bytes given, checksummed and counted on the threads, are counted into `read`.
int64_t crunch_parallel_end(CrunchParallel& cp, CrunchEncoder& e, SqueezeEncoder& q,
                            OutStream* out, InputCount& read);

// The NCR stream of a file, encoded in pieces on several threads and written in order (the
// second pass of a packed entry):
//   NcrParallel np;  ncr_parallel_start(np, threads, in_size(input));
//   if (np.threads > 1) {                     (else the one-thread pass, unchanged)
//     for each block of the file: ncr_parallel_write(np, p, n, out);
//     written = ncr_parallel_end(np, out, read);
//   }
struct NcrParallelState;
struct NcrParallel {
  int threads = 1;
  WorkerPool* workers = nullptr;  // as CrunchParallel's
  std::unique_ptr<NcrParallelState> state;
  NcrParallel();
  ~NcrParallel();
};

void ncr_parallel_start(NcrParallel& np, int threads, int64_t input_size,
                        int64_t min_input = NCR_PARALLEL_MIN_INPUT);
void ncr_parallel_write(NcrParallel& np, const uint8_t* p, size_t n, OutStream& out);
// ncr_parallel_write of the rest of `in`, read straight into the pieces; `on_block` hears of
// every stretch read.
void ncr_parallel_write_from(NcrParallel& np, InStream& in, OutStream& out,
                             void (*on_block)(void* context, size_t n), void* context);
// Returns the NCR bytes written; the file's bytes given are counted into `read`.
int64_t ncr_parallel_end(NcrParallel& np, OutStream& out, InputCount& read);

// The body of a squeezed entry (the second pass once squeezing won): the tree, then the file's
// NCR stream coded, its pieces NCR-encoded, coded from bit 0 and checksummed on several
// threads and joined in order at the bit where the piece before ends. The same bytes, count
// of bytes and `read` as squeeze_write_blocks, which it is with threads <= 1 or a file
// smaller than min_input (squeezing costs more per byte than NCR alone, so NCR's gate pays).
int32_t squeeze_parallel_write(SqueezeEncoder& q, InStream& input, OutStream& archive,
                               InputCount& read, int threads,
                               void (*on_block)(void* context, size_t n) = nullptr,
                               void* context = nullptr, int64_t min_input = NCR_PARALLEL_MIN_INPUT,
                               WorkerPool* workers = nullptr);

// uncrunch_blocks on `threads` threads (after uncrunch_start; on the threads of `workers`
// when given, a pool of threads - 1 or more), with the same output, the
// same result and the same stream position and budget left; with threads <= 1, or fewer
// than min_packed packed bytes, it is uncrunch_blocks. A stream whose table turns out
// damaged goes on in the one-thread decoder.
[[nodiscard]] bool uncrunch_parallel(UncrunchDecoder& d, InStream& in, uint32_t& packed_left,
                                     NcrDecoder* ncr, UnpackOutput& output, int threads,
                                     int64_t min_packed = UNCRUNCH_PARALLEL_MIN_PACKED,
                                     WorkerPool* workers = nullptr);

// The NCR decoding of a packed body (method 3) on `threads` threads, with the same output,
// checksum, decoder state and stream position and budget left as the one-thread loop,
// which it is with threads <= 1 or fewer than min_packed packed bytes.
void ncr_parallel(InStream& in, uint32_t& packed_left, NcrDecoder& ncr, UnpackOutput& output,
                  int threads, int64_t min_packed = NCR_PARALLEL_MIN_PACKED,
                  WorkerPool* workers = nullptr);
