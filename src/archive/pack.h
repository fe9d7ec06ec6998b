// The packing pipeline: one file becomes the body of one entry, in whichever of stored,
// packed, squeezed or crunched form is smallest. One analysis pass measures all three
// compressed forms at once (crunching into memory, or into the work file "$ZULTEMP.CRN"
// once the output is large); the second pass writes the winner (crunching is copied, not
// redone). A second pass that reads the file again checks that it read what the analysis
// read; a file that changed in between is packed again, and left out if it keeps changing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "base/progress.h"
#include "codec/crunch.h"
#include "codec/input.h"
#include "codec/squeeze.h"
#include "host/stream.h"

struct WorkerPool;

// Crunched output of the analysis pass stays in memory up to this size and goes to the work
// file "$ZULTEMP.CRN" only beyond it. Creating and deleting the work file was a quarter to
// almost half of `zul a` on many small files; for a file whose crunched form passes 16 MiB
// (some 100 ms of crunching) the work file costs well under 0.1%. 16 MiB per packer also
// leaves room for one packer per core.
constexpr int64_t CRUNCH_MEMORY_BOUND = 16 * 1024 * 1024;
// Once the crunched output held passes this, crunching is weighed against squeezing and
// packing the same stretch, and its output is given up when it is well behind (it is made
// again should it win after all). Filling the 14 MiB more of fresh memory for output that is
// then thrown away cost the corpus's 50 MiB file some 15 ms of page faults.
constexpr int64_t CRUNCH_EARLY_LOOK = 2 * 1024 * 1024;
// A kept NCR stream is crunched this much at a time, its size weighed after each: crunching
// stops at most this far (some 0.2 ms) past the point where it can no longer win.
constexpr size_t CRUNCH_STOP_STEP = 64 * 1024;

// The one-thread analysis keeps the file's NCR stream in memory up to this size: a file
// then squeezed or packed is coded from it, not read and NCR-encoded again (on the corpus,
// whose 50 MiB file is squeezed, a ninth of `zul a` on one core). With more threads the
// one-thread analysis takes only files below CRUNCH_PARALLEL_MIN_INPUT, and the packers
// working side by side only files of at most 8 MiB (commands/pack_ahead.h): at most 16 MiB
// of NCR each (NCR doubles only the byte 0x90). Room beyond CRUNCH_MEMORY_BOUND is given
// back after the file, so a packer kept for the next one holds at most that much here.
constexpr int64_t NCR_MEMORY_BOUND = 64 * 1024 * 1024;

// What packing one file after another keeps: the encoders (the crunch index is cleared
// entry by entry, not whole), the NCR stage and the crunched output's memory, which keep
// their capacity. About 220 KiB before the vectors grow: the command that packs owns one,
// on the heap and zeroed (std::make_unique), for all its files.
struct Packer {
  InputCount read;  // what the current pass has read of the file
  SqueezeEncoder squeeze;
  CrunchEncoder crunch;
  std::vector<uint8_t> ncr_stage;      // ncr_block_room(STREAM_BUFFER_SIZE) once used
  std::vector<uint8_t> crunch_memory;  // the crunched output held in memory
  std::vector<uint8_t> ncr_memory;     // the analysis pass's NCR stream, while it is kept
};

// A fresh Packer on the heap, zeroed as the encoders expect on their first start.
inline std::unique_ptr<Packer> make_packer() { return std::make_unique<Packer>(); }

// Where the pipeline's notes go, in order: the note texts (" analyzing, ", "crunching, ",
// "done.\n", ...), the warning of a work file that could not be deleted, and where the body
// begins to go out (BODY, no text: right after the method's word). The command prints them as
// they come (a terminal then shows the line grow while the work goes on), or keeps them to
// replay later around the body.
enum class NoteKind { NOTE, WARNING, BODY };
struct PackNotes {
  void (*emit)(void* context, NoteKind kind, const char* text) = nullptr;  // null: none
  void* context = nullptr;
};

// What the pipeline is told by the command.
struct PackSettings {
  bool analyse = true;         // false (options S and K): every file is stored, unanalysed
  // Shows the passes' progress on the notes line, when a person watches it (print null: no one).
  ProgressShow show_progress;
  std::string work_file;       // the crunch work file's host name ("": none is ever made)
  std::string work_shown;      // and the name messages show
  // Open archives the work file must never be: taking it over would empty them.
  const InStream* old_archive = nullptr;
  const OutStream* new_archive = nullptr;
  PackNotes notes;
  // A large file is analysed, and packed (NCR), on this many threads (archive/
  // crunch_parallel.h); 1 is the one-thread pass.
  int threads = 1;
  // The command's pool of `threads` workers, when it has one: its threads take the pieces
  // of a large file too (none: the pieces start threads of their own).
  WorkerPool* workers = nullptr;
  // The input is a work file that holds bytes of this length and checksum (convert's, which
  // unpacking wrote and checked): should it read otherwise, it was changed meanwhile, and
  // nothing of it becomes an entry (WORK_FILE_CHANGED).
  bool expect_input = false;
  uint16_t expected_crc = 0;
  int32_t expected_length = 0;
};

// Tests' hooks into the pipeline.
struct PackSeam {
  void (*between_passes)(void* context) = nullptr;  // after the analysis, before the 2nd pass
  // When the pass that reads the file first has read its end, before it is checked.
  void (*end_of_first_read)(void* context) = nullptr;
  void* context = nullptr;
  int64_t crunch_memory_bound = CRUNCH_MEMORY_BOUND;  // 0: every crunch goes to the work file
  int64_t ncr_memory_bound = NCR_MEMORY_BOUND;  // 0: a squeezed or packed file is read again
  // When given: the analysis crunches to the end, even where it could stop as soon as the
  // crunch cannot win, and this is set to the crunched size it measured.
  int64_t* crunched_measured = nullptr;
  bool* crunch_stopped = nullptr;  // when given: set when the analysis stopped the crunch early
  size_t crunch_stop_step = CRUNCH_STOP_STEP;  // NCR bytes crunched between weighings
};

// What packing one file gave: the entry's method, sizes and checksum.
struct PackResult {
  int method = METHOD_STORED;
  int32_t packed_size = 0;
  uint16_t crc = 0;
  int32_t unpacked_size = 0;
  // False when the file changed under a pass: it read other bytes than the analysis, less
  // or more than the file's length, or the file was written to meanwhile (its size, mtime or
  // ctime moved). The body then does not match the file and must not be kept.
  bool consistent = true;
  // A read of the file failed: what was read is not the file, and nothing of it is kept.
  bool read_failed = false;
  // The file grew past MAX_FILE_SIZE while it was read: no entry can hold it.
  bool too_large = false;
  // The file as the bytes packed were read (its facts after the pass that read them, the
  // analysis when there is one): move deletes the file only while it is still this. Zero
  // for a memory stream.
  FileFacts facts;
  // The crunched output in the work file could not be read back: the body is incomplete
  // ("Write fail (disk full?)").
  bool work_file_lost = false;
  // The crunched output read back from the work file is not what was written to it (another
  // process wrote to it): the body written is not to be kept.
  bool work_file_changed = false;
};

// input: open at the start of the file; archive: where the body begins. The archive stream
// ends just after the body. Should the work file's name reach the file being read or either
// archive, the file is packed without a work file rather than that file emptied.
PackResult pack_file(Packer& packer, InStream& input, OutStream& archive,
                     const PackSettings& settings, const PackSeam* seam = nullptr);
// The result's fields, its method among them, into the header.
void apply_pack_result(EntryHeader& h, const PackResult& r);

// The method of the smallest form, from the file's length and the packed, squeezed and
// crunched sizes: METHOD_STORED, METHOD_PACKED, METHOD_SQUEEZED or METHOD_CRUNCHED. On a
// tie stored beats all, then crunched beats squeezed and packed, and squeezed beats packed.
// The sizes are 64-bit so that a form larger than 2 GiB (NCR can double a file) never wins
// by wrapping negative.
int choose_method(int64_t length, int64_t packed, int64_t squeezed, int64_t crunched);

// What packing an entry came to.
enum class PackStatus {
  PACKED,      // the entry is in the new archive
  LEFT_OUT,    // the file kept changing: nothing of it is left (the note line ends "left out.")
  READ_FAIL,   // the file could not be read to its end: nothing of it is left, likewise
  TOO_LARGE,   // the file grew past MAX_FILE_SIZE while read: likewise
  WRITE_FAIL,  // the body could not be completed: "Write fail (disk full?)"
  // A work file read back other bytes than were written to it (the crunch work file, or the
  // input that PackSettings expects): nothing of the entry is left, as for LEFT_OUT.
  WORK_FILE_CHANGED,
};

// A whole new entry at the end of `w`: a placeholder header (method 7), the body from
// pack_file, then the final header written over the placeholder; the new archive ends up
// just after the body. A file that changes while it is packed is packed again from the
// start, up to three times; LEFT_OUT when it kept changing (READ_FAIL, TOO_LARGE at once when
// a read failed or it grew too large): nothing of it is left in the new archive, nor its
// stamp in the writer's newest stamp. The same for WORK_FILE_CHANGED. `result`, when given,
// gets the last attempt's result.
PackStatus pack_entry(Packer& packer, InStream& input, ArchiveWriter& w, EntryHeader& header,
                      const PackSettings& settings, const PackSeam* seam = nullptr,
                      PackResult* result = nullptr);
// The same attempts for a packer working ahead of the archive: the body goes to `body` in
// memory, its fields to `r`; the caller puts header and body into the archive later, as
// pack_entry would have (the notes' BODY mark says where the body went out among them).
// A body longer than `limit` bytes is not kept: WRITE_FAIL, with `body` cut short.
PackStatus pack_to_memory(Packer& packer, InStream& input, std::vector<uint8_t>& body,
                          PackResult& r, const PackSettings& settings,
                          const PackSeam* seam = nullptr, size_t limit = SIZE_MAX);
