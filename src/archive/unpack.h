// The unpacking pipeline: packed bytes of one entry -> decoder chain by method -> checksum
// and output. The decoders never read past the entry's packed_size; every byte produced is
// checksummed before it is written (the output may be absent: test).
#pragma once

#include <cstdint>
#include <memory>

#include "archive/entry_header.h"
#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/unpack_output.h"
#include "codec/unsqueeze.h"
#include "host/stream.h"

// What unpacking one entry came to.
enum class UnpackStatus {
  OK,              // unpacked, and the checksum matches
  BAD_CRC,         // unpacked, but the checksum does not match
  UNKNOWN_METHOD,  // a method zul does not know: the body was skipped
  BAD_TREE,        // squeezed, with a node count outside 0..256: nothing unpacked
  STACK_OVERFLOW,  // crunched, with a string of 4096 bytes or more: unpacked up to it
  READ_FAILED,     // the archive could not be read: the body was not all there to unpack
};

struct WorkerPool;  // host/workers.h

// The decoders and what carries from one entry to the next (NCR's repeat_byte, the nodes of
// a squeeze tree beyond an entry's own, the uncrunch history). About 1.5 MiB: the command
// that unpacks an archive owns one, on the heap, for all its entries.
struct Unpacker {
  int threads = 1;           // a large crunched or packed body is decoded on this many threads
  // While set, a pool of workers already running, whose threads take those pieces (none:
  // the pieces get threads of their own).
  WorkerPool* workers = nullptr;
  uint32_t packed_left = 0;  // packed bytes the current entry may still deliver
  UnpackOutput output;       // checksum and output of the current entry
  NcrDecoder ncr;
  UnsqueezeDecoder unsqueeze;
  UncrunchDecoder uncrunch;
};

// A fresh Unpacker on the heap: default-initialised (`new Unpacker`), as every command has
// made its own, not zeroed whole as std::make_unique would.
inline std::unique_ptr<Unpacker> make_unpacker() { return std::unique_ptr<Unpacker>(new Unpacker); }

// One entry's body by `method`, from `in` at its start. Prints nothing: the caller reports
// the status. Afterwards u.output.crc is the checksum of what was produced. A read of `in`
// that failed (while the body was read, or before) makes it read_failed, whatever the
// decoder made of the bytes it had.
UnpackStatus unpack_body(Unpacker& u, InStream& in, OutStream* out, const EntryHeader& h,
                         int method);
inline UnpackStatus unless_read_failed(const InStream& in, UnpackStatus s) {
  return in.error ? UnpackStatus::READ_FAILED : s;
}
