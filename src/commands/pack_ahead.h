// Packing ahead: worker threads open and pack the files of an add, move, update or freshen
// run that the merge will take (update and freshen: by the files' stamps as found, against
// the old entries'; no worker opens a file they leave out), in list order, while the main thread merges them into the new archive exactly as the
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
#include <vector>

#include "archive/entry_header.h"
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
// Files handed to one worker at once: consecutive files, up to AHEAD_BATCH_FILES of them or
// until their lengths (as the search found them) reach AHEAD_BATCH_BYTES. Handed over one by
// one, small files cost a wake-up of a worker and one of the merge each: `a` of 10,000 files
// of 1 KB at 7 threads made some 5,000 futex calls, in batches 1,000. A batch is read and
// packed in a millisecond or two; 32 files are a small part of a thread's window.
constexpr size_t AHEAD_BATCH_FILES = 32;
constexpr int64_t AHEAD_BATCH_BYTES = 256 * 1024;
// The window is filled again a batch at a time and must still reach past the file the merge
// waits for.
static_assert(AHEAD_FILES_PER_THREAD > AHEAD_BATCH_FILES);

// What to open and pack: the name to open by, the length the search found (for batching).
struct AheadRequest {
  std::string path;
  int64_t size = 0;
};

struct AheadNote {
  NoteKind kind;
  std::string text;
};

// A batch's completion: marked once its last file is done. The merge waits on it only for a
// file not yet done, so that it wakes once a batch at most, not once a file. Shared by the
// batch's records and its job, and freed after the last of them.
struct AheadBatch {
  Done done;
};

// One file's result, filled by a worker.
struct AheadFile {
  std::atomic<bool> ready{false};  // the worker is done with it (release: all below is filled)
  std::shared_ptr<AheadBatch> batch;
  bool opened = false;    // resolved and opened
  // Opened but not packed ahead (grown large since the search, or no room): closed again,
  // for the merge to open itself.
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
  bool new_identity_known = false;  // the new archive's identity (Rewrite's), never packed
  uint64_t new_device = 0, new_inode = 0;
  std::atomic<int64_t> bytes_held{0};  // reserved by the bodies packed ahead, not yet written
  Spares<Packer> packers;  // for the next job
};

// A kept Packer, or a new one, zeroed (make_unique) as pack.h asks.
inline std::unique_ptr<Packer> take_packer(Spares<Packer>& s) {
  return take_spare(s, [] { return make_packer(); });
}

// An old entry's name and stamp (date << 16 | time).
struct OldStamp {
  char name[NAME_FIELD_SIZE + 1];  // terminated, as EntryHeader's
  uint32_t stamp;
};
// The stamps of the entries of the archive `archive_name` leads to, in archive order, read
// by a reader of its own: no messages, and the walk stops at the first damage or at the
// first entry out of name order. Update and freshen hand the workers only the files these
// stamps say the merge will take; the merge itself decides, from the archive it holds, and
// packs a file the guess missed. Read on a worker while the list is built (so before the
// rewrite's lock: an archive changed meanwhile only makes the guess worse).
void read_old_stamps(const std::string& archive_name, std::vector<OldStamp>& stamps);
// Starts `threads` workers.
void start_pack_ahead(PackAhead& a, int threads);
// Hands these files to the workers, in batches, to be opened and packed ahead of the merge.
void pack_files_ahead(PackAhead& a, std::vector<AheadRequest> requests,
                      const PackSettings& settings, const Rewrite& rw);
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
