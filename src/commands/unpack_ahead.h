// Parallel unpacking for T, X, E and P: entries are read ahead and decoded by worker threads,
// while the command's own walk, its messages, its files and their order stay those of the
// one-thread program.
//
// A read-ahead thread walks the archive as the command does (test's own steps for T, the
// header reader for X, E and P, with the same selection by patterns), through a second
// reader of the file, and prints nothing. It reads each selected entry's bytes into memory
// and hands them to a worker, which decodes them apart from the entries before
// (archive/unpack_alone.h): into memory for X, E and P, to the checksum alone for T. When the
// command reaches an entry, unpack_ahead_body takes the worker's result for that exact entry
// (the same offset and header) if it holds under the state the entries before left, and
// otherwise unpacks the entry itself as the one-thread program does: an entry too large to
// read ahead, one a worker has not started yet, one whose output passed what its header
// declares, one that used state carried from the entries before. The caller then reports,
// writes and prints in order as before.
//
// The read-ahead assumes each entry's decoder reads exactly its packed bytes. Where it did
// not (a damaged entry), or where the command's walk reached an entry the read-ahead did not
// meet, the read-ahead starts again from the command's position.
//
//   UnpackAhead ahead;                                       (options.threads > 1 only)
//   start_unpack_ahead(ahead, reader, settings);
//   ... for each entry unpacked: status = unpack_ahead_body(ahead, u, reader, out, h);
//   stop_unpack_ahead(ahead);
// An UnpackAhead never started unpacks every entry itself: unpack_body, nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/entry_header.h"
#include "archive/unpack.h"

// Bytes read ahead and decoded but not yet taken, at most (plus one entry): packed bytes
// waiting for a worker and decoded bytes waiting for the command.
constexpr size_t AHEAD_FLIGHT_BOUND = 64u << 20;
// An entry whose packed bytes and declared output together pass this is not read ahead: the
// command unpacks it itself, while the workers go on with the entries after it.
constexpr size_t AHEAD_ENTRY_BOUND = 16u << 20;

enum class AheadWalk {
  HEADERS,  // read_header's walk with its search for markers (X, E, P)
  TEST,     // test's own steps (T)
};

struct AheadSettings {
  AheadWalk walk = AheadWalk::HEADERS;
  int threads = 2;            // threads unpacking at once, the command's own among them
  bool keep_output = false;   // decoded bytes are kept for the command (X, E, P), else only checked
  int count = 0;              // the command's patterns (copied): the entries they select
  char* const* patterns = nullptr;
  int64_t length = 0;         // TEST: the archive's length, as the command measured it
};

struct AheadState;  // the read-ahead, its workers and the entries in flight (unpack_ahead.cpp)

struct UnpackAhead {
  std::unique_ptr<AheadState> state;
  UnpackAhead();
  ~UnpackAhead();
};

// Starts the read-ahead at the position of `archive`, which must not be read yet.
void start_unpack_ahead(UnpackAhead& a, const ArchiveReader& archive, const AheadSettings& s);
// unpack_body(u, archive.in, out, h, h.method) with the same result: the status, u.output.crc,
// the bytes written to `out`, the carried state left in `u` and the position of archive.in.
UnpackStatus unpack_ahead_body(UnpackAhead& a, Unpacker& u, ArchiveReader& archive, OutStream* out,
                               const EntryHeader& h);
// Ends the read-ahead and its threads (nothing happens for one never started).
void stop_unpack_ahead(UnpackAhead& a);
