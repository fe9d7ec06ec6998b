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
//
// Convert (AheadSettings::repack) goes one step further: the worker packs the output it
// decoded again, in memory, as the command would (commands/pack_ahead.h), and the command
// takes the packed body in place of the output:
//   UnpackStatus status;  AheadFile* packed;
//   if (!take_repacked(ahead, u, reader, h, status, packed))
//     status = unpack_taken_body(ahead, u, reader, out, h);      (and the command packs it)
//   ... the command writes the entry, or copies it unchanged from its start ...
//   end_ahead_entry(ahead, reader);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/entry_header.h"
#include "archive/pack.h"
#include "archive/unpack.h"
#include "commands/select.h"

struct AheadFile;  // commands/pack_ahead.h

// Bytes read ahead and decoded but not yet taken, at most (plus one entry): packed bytes
// waiting for a worker, decoded bytes waiting for the command and the pieces of a large
// squeezed entry the command unpacks. Three of the largest entries read ahead (see
// AHEAD_ENTRY_BOUND): two decoded while the one before is written. Extracting 24 entries of
// 15 MiB at 7 threads took as long as under 64 MiB (under 32 MiB, 15% longer: one entry
// decoded at a time beside the one written); the corpus at 7 threads held 100 MiB at its
// peak under 64 MiB, its files written no sooner.
constexpr size_t AHEAD_FLIGHT_BOUND = 48u << 20;
// An entry whose packed bytes and declared output together pass this is not read ahead: the
// command unpacks it itself, while the workers go on with the entries after it.
constexpr size_t AHEAD_ENTRY_BOUND = 16u << 20;
// Entries whose packed bytes and declared output stay within AHEAD_SMALL_ENTRY go to the
// workers in groups of up to AHEAD_GROUP_BYTES (and AHEAD_GROUP_ENTRIES), one job a group,
// shown to the command a group at a time: a job per entry of 1 KB woke a worker and then the
// command for every entry, and at 15 threads an archive of 10,000 such entries was tested in
// 0.22 s against 0.155 s at one. A worker woken for a group finds its tables gone cold (it
// slept, or woke on another core): with groups of 64 entries, testing 100,000 entries of 1 KB
// spent a quarter more in the decoder's own loops than one thread did.
constexpr size_t AHEAD_SMALL_ENTRY = 16u << 10;
constexpr size_t AHEAD_GROUP_BYTES = 256u << 10;
constexpr size_t AHEAD_GROUP_ENTRIES = 256;
// The room the walk waits for once the budget is full, beyond the next entry's (an eighth of
// the budget where that is less): four groups' worth.
constexpr size_t AHEAD_RESUME_ROOM = 4 * AHEAD_GROUP_BYTES;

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
  // Convert (keep_output too): an entry decoded whole, sound and within the output its header
  // declares is packed again by its worker with `pack` (progress off, notes kept); its
  // output then goes. An entry declaring more than AHEAD_FILE_BOUND is not read ahead.
  bool repack = false;
  PackSettings pack;
  // The bytes in flight at most (see AHEAD_FLIGHT_BOUND), and the cost of an entry too large
  // to read ahead (see AHEAD_ENTRY_BOUND).
  size_t flight_bound = AHEAD_FLIGHT_BOUND;
  size_t entry_bound = AHEAD_ENTRY_BOUND;
};

// The read-ahead of the entries `set` selects, in archive order, their output kept for the
// command (X, E, P; C sets its repacking on top).
AheadSettings ahead_of_selected(const PatternSet& set, int threads);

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
// Convert's steps (see above). take_repacked: true when a worker's result for the entry `h`
// holds under the state carried in `u`; `u` then carries what the entry leaves, archive.in
// stands where its decoder stopped, `status` is its status and, when that is ok, `packed` is
// the output packed again (until the next entry is taken). False: nothing moved, and the
// command unpacks the entry itself with unpack_taken_body (unpack_body; a squeezed entry too
// large to read ahead in pieces on the workers), as often as it needs to.
bool take_repacked(UnpackAhead& a, Unpacker& u, ArchiveReader& archive, const EntryHeader& h,
                   UnpackStatus& status, AheadFile*& packed);
UnpackStatus unpack_taken_body(UnpackAhead& a, Unpacker& u, ArchiveReader& archive, OutStream* out,
                               const EntryHeader& h);
// The command is done with the entry taken: the read-ahead goes on past it, or starts again
// from where the command's walk stands.
void end_ahead_entry(UnpackAhead& a, const ArchiveReader& archive);
// Ends the read-ahead and its threads (nothing happens for one never started).
void stop_unpack_ahead(UnpackAhead& a);
// The read-ahead's decoding workers, for the pieces of a large entry the command packs
// itself (null when it was never started or has stopped).
WorkerPool* ahead_workers(UnpackAhead& a);
