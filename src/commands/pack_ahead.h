// Packing ahead: worker threads open and pack the files of an add, move, update or freshen
// run in list order while the main thread merges them into the new archive exactly as the
// one-thread program does: it takes each file's result in turn, prints its notes and writes
// its entry when it reaches it, so the archive, every message and their order are the same
// at any thread count. A worker prints nothing and ends nothing; what it met (a file it could
// not open, a body it could not finish) is reported by the main thread when it gets there.
//
// A file of at most AHEAD_FILE_BOUND bytes is packed in memory at any thread count (one
// thread packs it when the merge reaches it), and written in one go, header first; a larger
// file is packed straight into the archive (pack_entry), by the main thread.
//
// Memory: a file is packed ahead only up to AHEAD_FILE_BOUND bytes and only while the
// bodies held stay within AHEAD_BYTES (a body is no larger than its file: stored wins every
// tie); beside them each worker has its Packer (the crunched output in memory up to
// CRUNCH_MEMORY_BOUND). Other files are opened by the main thread when it reaches them, and
// packed there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/pack.h"
#include "archive/rewrite.h"
#include "commands/spares.h"
#include "host/stream.h"
#include "host/workers.h"

constexpr int64_t AHEAD_FILE_BOUND = 8 * 1024 * 1024;
// Files ahead of the merge, per thread. The window must reach well past a file the merge
// spends long on (a large file it packs itself, or a slow one a worker packs) so that the
// workers keep going meanwhile: with 16 per thread, the corpus's 2,200 files left the workers
// idle two thirds of the time behind the 50 MiB file and the 4 MiB ones. A file ahead costs
// its record (a few hundred bytes) and, once packed, its body, which AHEAD_BYTES bounds; no
// descriptor is held for it.
constexpr size_t AHEAD_FILES_PER_THREAD = 256;
// The bodies held in memory at once, packed ahead and not yet written.
constexpr int64_t AHEAD_BYTES = 256 * 1024 * 1024;

// What to open and pack: the name to open by, the entry's stored name.
struct AheadRequest {
  std::string path;
  std::string stored_name;
};

struct AheadNote {
  NoteKind kind;
  std::string text;
};

// One file's result, filled by a worker.
struct AheadFile {
  Done done;
  bool opened = false;    // resolved and opened
  // Opened but not packed ahead (large, no room, or not wanted by update or freshen): closed
  // again, for the merge to open itself.
  bool left_to_merge = false;
  std::string host_path;  // where it was opened
  uint64_t device = 0;    // its identity, as read
  uint64_t inode = 0;
  InStream file;          // closed by the worker; the main thread's own stream for a file it packs
  bool packed = false;    // the body below was made (and the file closed)
  uint16_t date = 0;      // the file's stamp, taken before it was packed
  uint16_t time = 0;
  int stamp_error = 0;    // what reading that stamp met (0: none)
  PackStatus status = PackStatus::PACKED;
  PackResult result;
  std::vector<uint8_t> body;
  std::vector<AheadNote> notes;  // the pipeline's notes, in order, BODY marks among them
  int64_t reserved = 0;          // of PackAhead::bytes_held, until written
};

struct PackAhead {
  WorkerPool pool;
  int threads = 1;
  PackSettings settings;  // the run's, progress off; notes go to each file's result
  std::vector<AheadRequest> requests;
  std::vector<std::unique_ptr<AheadFile>> files;  // by list index, filled as submitted
  size_t submitted = 0;
  size_t taken = 0;
  // Update and freshen: the old entries' stamps by name, so that files the merge will not
  // take are not packed for nothing (only a guess: the merge decides, from the archive).
  bool only_newer = false;
  bool freshen = false;
  std::unordered_map<std::string, uint32_t> old_stamps;  // date << 16 | time, first entry
  bool new_identity_known = false;  // the new archive's identity (Rewrite's), never packed
  uint64_t new_device = 0, new_inode = 0;
  std::atomic<int64_t> bytes_held{0};  // reserved by the bodies packed ahead, not yet written
  Spares<Packer> packers;  // for the next job
};

// A kept Packer, or a new one, zeroed (make_unique) as pack.h asks.
inline std::unique_ptr<Packer> take_packer(Spares<Packer>& s) {
  return take_spare(s, [] { return std::make_unique<Packer>(); });
}

// Starts `threads` workers for these files; the archive's old entries give the stamps for
// update and freshen.
void start_pack_ahead(PackAhead& a, int threads, std::vector<AheadRequest> requests,
                      const PackSettings& settings, const Rewrite& rw, bool only_newer,
                      bool freshen);
// The next file's result, in list order (waits for it). The one taken before is done with:
// its room is given back and its result freed.
AheadFile& take_ahead(PackAhead& a);
// Packs f.file (open at its start, at most AHEAD_FILE_BOUND bytes) into f: its body in
// memory, its notes kept. The workers do this ahead; the main thread does the same for a file
// they did not take, so one file gives the same writes and notes whoever packed it.
void pack_in_memory(Packer& packer, const PackSettings& settings, AheadFile& f);
// Writes an entry packed in memory into the new archive: the header, the notes up to the
// body, the body, the rest of the notes; the entry is the one pack_entry would have made.
// Returns as pack_entry does; nothing is written for LEFT_OUT, and for WRITE_FAIL only the
// notes are out.
PackStatus write_packed_ahead(AheadFile& f, ArchiveWriter& w, EntryHeader& h,
                              void (*print)(NoteKind, const char*));
void stop_pack_ahead(PackAhead& a);
