#include "archive/pack.h"

#include <memory>
#include <string>
#include <vector>

#include "archive/crunch_parallel.h"
#include "base/progress.h"
#include "codec/crunch.h"
#include "codec/input.h"
#include "codec/lzw.h"
#include "codec/ncr.h"
#include "codec/squeeze.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/work_file.h"

namespace {

void say_note(const PackSettings& s, const char* text) {
  if (s.notes.emit) s.notes.emit(s.notes.context, NoteKind::NOTE, text);
}

// The second pass's word ("storing, " ...), after which the body goes out.
void say_method(const PackSettings& s, const char* text) {
  say_note(s, text);
  if (s.notes.emit) s.notes.emit(s.notes.context, NoteKind::BODY, "");
}

// Stored: copy the file in blocks, checksumming and counting what is read.
void store(Packer& packer, InStream& input, OutStream& archive, Progress& progress) {
  packer.read = InputCount{};
  for (size_t have; (have = in_available(input)) > 0;) {
    count_input(packer.read, input.next, have);
    write_block(archive, input.next, have);
    input.next += have;
    progress_add(progress, static_cast<int64_t>(have));
  }
}

// Runs the file's NCR stream through `use` block by block; the bytes read are checksummed
// and counted into packer.read. Whole blocks keep the codecs' state in locals (with the counting
// folded into the crunch loop, `zul a` of the 50 MiB corpus file went from about 1.2 s to
// 0.9 s here; the crunch lookups' latency bounds the rest).
template <typename Use>
void for_each_ncr_block(Packer& packer, InStream& input, Progress& progress, Use use) {
  packer.ncr_stage.resize(ncr_block_room(STREAM_BUFFER_SIZE));
  uint8_t* const ncr = packer.ncr_stage.data();
  NcrEncoder e;
  for (size_t have; (have = ncr_input_block(input)) > 0;) {
    count_input(packer.read, input.next, have);
    size_t m = ncr_encode_block(e, input.next, have, ncr);
    input.next += have;
    use(ncr, m);
    progress_add(progress, static_cast<int64_t>(have));
  }
  size_t m = ncr_encode_finish(e, ncr);
  use(ncr, m);
}

// Progress of the passes on several threads, which read the file themselves.
void add_progress(void* progress, size_t n) {
  progress_add(*static_cast<Progress*>(progress), static_cast<int64_t>(n));
}

// Passes over a file that changes while it is packed, before it is left out.
constexpr int PACK_ATTEMPTS = 3;

// The work file must never be the file being packed or either archive: taking it over would
// empty that file. Compared by identity with the open streams; a work name that names no
// file cannot be any of them.
bool work_file_is_in_use(const PackSettings& s, const InStream& input) {
  uint64_t device, inode, d, i;
  if (!file_identity(s.work_file, device, inode)) return false;
  auto same = [&](bool known) { return known && d == device && i == inode; };
  const InStream* old = s.old_archive;
  const OutStream* out = s.new_archive;
  return same(in_identity(input, d, i)) || same(old && old->open && in_identity(*old, d, i)) ||
         same(out && out->open && out_identity(*out, d, i));
}

enum class WorkCopy { COPIED, LOST, CHANGED };

// The crunched output, read back from the work file, into the archive. LOST when the file
// cannot be read back; CHANGED when it reads back other bytes than were written to it (the
// archive has had them all the same: the caller drops the body).
WorkCopy copy_work_file(WorkFile& work, OutStream& archive, Progress& progress) {
  InStream in;
  if (!reopen_for_reading(in, work.out)) return WorkCopy::LOST;
  WorkSum read;
  int64_t pos = 0;
  for (size_t have; (have = in_available(in)) > 0;) {
    work_sum_add(read, pos, in.next, have);
    pos += static_cast<int64_t>(have);
    write_block(archive, in.next, have);
    in.next += have;
    progress_add(progress, static_cast<int64_t>(have));
  }
  close_in(in);
  return work_file_reads_back(work, read) ? WorkCopy::COPIED : WorkCopy::CHANGED;
}

// Where the analysis pass puts the crunched output: memory first, the work file once the
// output outgrows CRUNCH_MEMORY_BOUND, nowhere (counting only) when no work file can be made.
struct CrunchSink {
  OutStream memory;
  WorkFile work;
  bool in_work = false;  // the output moved to the work file
  // The output outgrew memory and is not kept: no work file could be made, or crunching
  // was well behind by then. Should it win all the same, the second pass crunches again.
  bool lost = false;
  OutStream* out() { return lost ? nullptr : in_work ? &work.out : &memory; }
};

// Whether crunching, when its output outgrows memory, is so far behind the other forms that
// keeping that output (writing it to the work file and reading it back) would most likely
// be for nothing: the NCR stream's codes so far, or packing it, take an eighth less. The
// squeeze counts cover the very bytes that gave the codes so far (the NCR stream's start).
// Only a guess that saves time: the sizes measured to the end still choose the method, and
// should crunching win after all, the second pass makes its output again.
bool crunch_falls_behind(const Packer& packer) {
  const SqueezeEncoder& q = packer.squeeze;
  int64_t ncr_bytes = 0;
  for (int s = 0; s < 256; ++s) ncr_bytes += q.symbol_count[s];
  const auto scratch = std::make_unique<SqueezeEncoder>(q);
  const int64_t squeezed = squeeze_plan(*scratch);
  const int64_t best = squeezed < ncr_bytes ? squeezed : ncr_bytes;
  const int64_t crunched = packer.crunch.writer.size;
  return crunched > best + best / 8;
}

// Where the crunch of a kept NCR stream has come: the stream's bytes crunched of all, and
// the largest crunched size that still wins.
struct CrunchPace {
  int64_t done = 0;
  int64_t total = 0;
  int64_t limit = 0;
};

// Whether crunching, at its pace so far, would end past the largest size that wins: its
// output is then given up when it outgrows memory, as crunch_falls_behind has it, but
// without that guess's margin, as a kept stream is crunched again from memory should the
// crunch win after all. A kept stream is at most NCR_MEMORY_BOUND (2^26) bytes and its
// codes 1.5 times that: the products stay below 2^54.
bool pace_behind(const CrunchPace& c, int64_t crunched) {
  if (c.done == 0) return false;
  return crunched * c.total > c.limit * c.done;
}

// The output in memory is given up: crunching has fallen behind.
void drop_crunched(Packer& packer, CrunchSink& sink) {
  close_out(sink.memory);
  sink.lost = true;
  packer.crunch_memory.clear();
}

void spill_to_work_file(Packer& packer, CrunchSink& sink, InStream& input, const PackSettings& s,
                        bool behind) {
  out_flush(sink.memory);
  close_out(sink.memory);
  if (behind) {
    sink.lost = true;
  } else if (!s.work_file.empty() && !work_file_is_in_use(s, input) &&
      create_work_file(sink.work, s.work_file, WorkNameBusy::USE_PRIVATE_NAME)) {
    write_block(sink.work.out, packer.crunch_memory.data(), packer.crunch_memory.size());
    sink.in_work = true;
  } else {
    sink.lost = true;
  }
  packer.crunch_memory.clear();
}

void release_sink(Packer& packer, CrunchSink& sink, const PackSettings& s) {
  if (sink.memory.open) close_out(sink.memory);
  packer.crunch_memory.clear();
  if (sink.in_work && remove_work_file(sink.work) != 0 && s.notes.emit) {
    const std::string text = "Cannot delete temporary file " + s.work_shown + "\n";
    s.notes.emit(s.notes.context, NoteKind::WARNING, text.c_str());
  }
}

// The kept NCR stream is let go; room beyond CRUNCH_MEMORY_BOUND is given back.
void release_ncr(Packer& packer) {
  packer.ncr_memory.clear();
  if (packer.ncr_memory.capacity() > static_cast<size_t>(CRUNCH_MEMORY_BOUND))
    std::vector<uint8_t>().swap(packer.ncr_memory);
}

// Crunches p[0..n) a block at a time, `bound` keeping the output's memory after each.
template <typename Bound>
void crunch_stretch(Packer& packer, const uint8_t* p, size_t n, CrunchSink& sink, Bound& bound) {
  while (n > 0) {
    const size_t step = n < STREAM_BUFFER_SIZE ? n : STREAM_BUFFER_SIZE;
    crunch_block(packer.crunch, p, step, sink.out());
    bound();
    p += step;
    n -= step;
  }
}

// Crunches the kept NCR stream, whole and counted, `step` bytes at a time, and stops as
// soon as the crunched size cannot win by choose_method against the file's length and the
// packed and squeezed sizes: the codes so far and the CRUNCH_FINISH_BYTES still to come are
// the least it can end at, and the method a larger size chooses is the same. Weighed once
// more after the last step, where that least is the size. Returns whether it stopped (the
// codes are then not finished). `whole`: crunches to the end all the same. Progress goes by
// the stream's share crunched.
template <typename Bound>
bool crunch_kept_stream(Packer& packer, CrunchSink& sink, Bound& bound, CrunchPace& pace,
                        Progress& progress, int64_t length, int64_t packed, int64_t squeezed,
                        size_t step, bool whole) {
  const uint8_t* p = packer.ncr_memory.data();
  const size_t n = packer.ncr_memory.size();
  const int64_t best = packed < squeezed ? packed : squeezed;
  pace.total = static_cast<int64_t>(n);
  pace.limit = best < length - 1 ? best : length - 1;
  if (step == 0) step = CRUNCH_STOP_STEP;
  for (size_t at = 0;;) {
    const int64_t least = packer.crunch.writer.size + CRUNCH_FINISH_BYTES;
    if (!whole && choose_method(length, packed, squeezed, least) != METHOD_CRUNCHED) return true;
    if (at == n) return false;
    const size_t take = n - at < step ? n - at : step;
    crunch_block(packer.crunch, p + at, take, sink.out());
    at += take;
    pace.done = static_cast<int64_t>(at);
    bound();
    progress_add(progress, static_cast<int64_t>(take) * length / pace.total);
  }
}

// The second pass must read what the analysis read: the same length and checksum, every
// piece whole.
bool same_bytes_read(const Packer& packer, const PackResult& h) {
  return packer.read.crc == h.crc && packer.read.length == static_cast<uint32_t>(h.unpacked_size) &&
         !packer.read.torn;
}

// How the pass that reads a file first (the analysis, or storing without one) came out.
// The file must be what it was as the pass began, to the length it read: a file read only
// once (its packed forms kept from that reading) is checked by nothing else. `before` is
// unknown for a memory stream, which nothing else writes.
enum class FirstRead { WHOLE, CHANGED, FAILED, TOO_LARGE };
FirstRead first_read(const InStream& input, const InputCount& read, bool watched,
                     const FileFacts& before, FileFacts& after) {
  if (input.error || read.failed) return FirstRead::FAILED;
  if (!watched) return read.torn ? FirstRead::CHANGED : FirstRead::WHOLE;
  if (!in_facts(input, after)) return FirstRead::FAILED;
  // The length read wraps at 4 GiB; the file's own says how far it grew.
  if (after.size > MAX_FILE_SIZE || read.length > MAX_FILE_SIZE) return FirstRead::TOO_LARGE;
  if (read.torn || !same_facts(before, after) || static_cast<int64_t>(read.length) != after.size)
    return FirstRead::CHANGED;
  return FirstRead::WHOLE;
}

// The first pass did not read the file whole: no body is made. The note ends the try's
// words, as "changed," does for a second pass that read other bytes.
void give_up_pass(PackResult& h, FirstRead end, const PackSettings& s) {
  h.consistent = false;
  h.read_failed = end == FirstRead::FAILED;
  h.too_large = end == FirstRead::TOO_LARGE;
  say_note(s, h.read_failed ? "failed," : h.too_large ? "too large," : "changed,");
}

// What the passes over one file carry from the analysis to the second pass.
struct PassState {
  PackResult h;  // the header's fields, as the passes find them
  // The file's length as the passes begin, for their progress and their choice of one
  // thread or several: asked once (the passes read to the end, whatever it says), and
  // taken from the open on a file's first attempt.
  int64_t size = 0;
  // The file as the passes begin, to tell a file written to while they read it: the open's
  // facts on a first attempt (as `size`), asked anew for a file read again. Only a regular
  // file has a length to hold its reading to (a pipe's says nothing).
  FileFacts before;
  bool watched = false;
  int method = METHOD_STORED;
  bool analysed = false;
  CrunchSink sink;
  // The NCR stream is in packer.ncr_memory, whole: the second pass of a squeezed or packed
  // file codes it from there, made from the bytes the analysis read (as a kept crunch is).
  bool ncr_kept = false;
  int64_t packed = 0, crunched = 0;
  int32_t squeezed = 0;
  bool planned = false;     // squeeze_plan has run
  bool given_up = false;    // a pass left the file out: h says why, nothing else is due
};

// Keeps the analysis's crunched output within memory, run after each block: past the bound
// it goes to the work file, and at CRUNCH_EARLY_LOOK it is given up should crunching be well
// behind the other forms.
struct MemoryBound {
  Packer& packer;
  CrunchSink& sink;
  InStream& input;
  const PackSettings& settings;
  int64_t memory_bound;
  bool looked = false;  // crunching weighed against the others at CRUNCH_EARLY_LOOK
  // A kept stream's crunch, which knows the sizes to beat (set once it starts).
  const CrunchPace* pace = nullptr;
  bool behind() const {
    return pace ? pace_behind(*pace, packer.crunch.writer.size) : crunch_falls_behind(packer);
  }
  void operator()() {
    if (sink.in_work || sink.lost) return;
    const int64_t held = out_tell(sink.memory);
    if (held > memory_bound) {
      spill_to_work_file(packer, sink, input, settings, behind());
    } else if (!looked && held > CRUNCH_EARLY_LOOK) {
      looked = true;
      if (behind()) drop_crunched(packer, sink);
    }
  }
};

// The analysis of a large file on several threads (archive/crunch_parallel.h): NCR and
// crunching in pieces. Returns the NCR stream's length.
int64_t analyse_on_threads(CrunchParallel& cp, Packer& packer, InStream& input,
                           Progress& progress, MemoryBound& bound) {
  struct Hooks {
    CrunchSink& sink;
    Progress& progress;
    MemoryBound& bound;
  } hooks{bound.sink, progress, bound};
  const CrunchParallelSink to{
      [](void* c) { return static_cast<Hooks*>(c)->sink.out(); },
      [](void* c, size_t n) {
        Hooks& k = *static_cast<Hooks*>(c);
        progress_add(k.progress, static_cast<int64_t>(n));
        k.bound();
      },
      &hooks};
  crunch_parallel_read(cp, packer.crunch, packer.squeeze, input, to);
  const int64_t packed =
      crunch_parallel_end(cp, packer.crunch, packer.squeeze, bound.sink.out(), packer.read);
  bound();
  return packed;
}

// The analysis on one thread: the NCR stream, counted for squeezing and crunched, and kept
// in memory while it fits. Returns whether the crunch stopped once it could not win.
bool analyse_one_thread(Packer& packer, InStream& input, Progress& progress, MemoryBound& bound,
                        const PackSeam* seam, PassState& p) {
  CrunchSink& sink = p.sink;
  const int64_t ncr_bound = seam ? seam->ncr_memory_bound : NCR_MEMORY_BOUND;
  p.ncr_kept = p.size <= ncr_bound;
  packer.ncr_memory.clear();
  // Room for the stream of a file without NCR's doubled bytes; a longer one grows.
  if (p.ncr_kept) {
    packer.ncr_memory.reserve(static_cast<size_t>(p.size) + 16);
    prefer_huge_pages(packer.ncr_memory.data(), packer.ncr_memory.capacity());
  }
  // While the stream of a file or of memory is kept it is only counted here, and
  // crunched once it is whole, against the sizes the other forms then have
  // (crunch_kept_stream). Should it outgrow the bound, what is kept is crunched at once,
  // and crunching and counting go on together block by block, as for a pipe: what comes
  // through one is crunched as it comes, beside whatever writes it.
  bool deferred = p.ncr_kept && (input.regular || input.mem != nullptr);
  Progress reading;  // progress is shown as the crunching goes, for a deferred crunch
  for_each_ncr_block(packer, input, deferred ? reading : progress,
                     [&](const uint8_t* q, size_t n) {
    p.packed += static_cast<int64_t>(n);
    if (p.ncr_kept && p.packed > ncr_bound) {
      p.ncr_kept = false;
      if (deferred) {
        deferred = false;
        crunch_stretch(packer, packer.ncr_memory.data(), packer.ncr_memory.size(), sink, bound);
      }
      release_ncr(packer);
    }
    if (p.ncr_kept) packer.ncr_memory.insert(packer.ncr_memory.end(), q, q + n);
    if (deferred) {
      squeeze_count_block(packer.squeeze, q, n);
      return;
    }
    count_and_crunch_block(packer.crunch, packer.squeeze, q, n, sink.out());
    bound();
  });
  if (!deferred) return false;
  p.squeezed = squeeze_plan(packer.squeeze);
  p.planned = true;
  CrunchPace kept_pace;
  bound.pace = &kept_pace;
  const bool stopped = crunch_kept_stream(packer, sink, bound, kept_pace, progress,
                                          packer.read.length, p.packed, p.squeezed,
                                          seam ? seam->crunch_stop_step : CRUNCH_STOP_STEP,
                                          seam && seam->crunched_measured);
  bound.pace = nullptr;
  return stopped;
}

// The analysis pass: measures the packed, squeezed and crunched sizes in one reading and
// chooses the method. Gives the file up when the reading was not whole.
void analyse(Packer& packer, InStream& input, const PackSettings& settings, const PackSeam* seam,
             PassState& p) {
  p.analysed = true;
  CrunchSink& sink = p.sink;
  const int64_t memory_bound = seam ? seam->crunch_memory_bound : CRUNCH_MEMORY_BOUND;
  // The clock starts before the note shows: whoever sees " analyzing, " sees a pass that
  // is already timed.
  Progress progress;
  progress_start(progress, p.size, settings.show_progress);
  say_note(settings, " analyzing, ");
  packer.crunch_memory.clear();
  // Room for the whole output at once (codes of 12 bits per NCR byte at worst: 1.5 times
  // the file, which NCR can double): growing by copies would move it up to 16 MiB again.
  const int64_t room = p.size * 3 + 16;
  packer.crunch_memory.reserve(static_cast<size_t>(room < memory_bound ? room : memory_bound) +
                               STREAM_BUFFER_SIZE);
  prefer_huge_pages(packer.crunch_memory.data(), packer.crunch_memory.capacity());
  open_memory_out(sink.memory, packer.crunch_memory);
  packer.read = InputCount{};
  crunch_start(packer.crunch);
  squeeze_start(packer.squeeze);
  MemoryBound bound{packer, sink, input, settings, memory_bound};
  bool crunch_stopped = false;  // the crunch stopped once it could not win
  CrunchParallel cp;  // a large file on several threads: NCR and crunching in pieces
  cp.workers = settings.workers;
  crunch_parallel_start(cp, settings.threads, p.size);
  if (cp.threads > 1)
    p.packed = analyse_on_threads(cp, packer, input, progress, bound);
  else
    crunch_stopped = analyse_one_thread(packer, input, progress, bound, seam, p);
  progress_end(progress);
  if (!p.planned) p.squeezed = squeeze_plan(packer.squeeze);
  // A crunch stopped early cannot win: the least it could end at already loses by the
  // choice's rule, and so does anything longer, so that least stands for its size. (Its
  // last code is not written: that code stays the one an empty input would write next, but
  // an empty file is always stored.)
  if (!crunch_stopped) crunch_finish(packer.crunch, sink.out());
  p.crunched = packer.crunch.writer.size + (crunch_stopped ? CRUNCH_FINISH_BYTES : 0);
  if (seam && seam->end_of_first_read) seam->end_of_first_read(seam->context);
  const FirstRead end = first_read(input, packer.read, p.watched, p.before, p.h.facts);
  if (end != FirstRead::WHOLE) {
    release_sink(packer, sink, settings);
    release_ncr(packer);
    give_up_pass(p.h, end, settings);
    p.given_up = true;
    return;
  }
  if (seam && seam->crunched_measured) *seam->crunched_measured = p.crunched;
  if (seam && seam->crunch_stopped) *seam->crunch_stopped = crunch_stopped;
  p.method = choose_method(packer.read.length, p.packed, p.squeezed, p.crunched);
}

// What the second pass writes with, beside the file and the archive.
struct SecondPass {
  Packer& packer;
  InStream& input;
  OutStream& archive;
  const PackSettings& settings;
  const PackSeam* seam;
  PassState& p;
  Progress progress;  // started once the method's word is out
  void start_progress() { progress_start(progress, p.size, settings.show_progress); }
};

// The second pass's form of each method; each returns whether what it read and wrote is what
// the analysis measured (consistent).

// Stored. Without an analysis this is the one pass, checked as the analysis is (the file is
// given up should it not read whole).
bool write_stored(SecondPass& w) {
  PackResult& h = w.p.h;
  say_method(w.settings, "storing, ");
  h.method = METHOD_STORED;
  const uint16_t want_crc = h.crc;
  const int32_t want_length = h.unpacked_size;
  w.start_progress();
  store(w.packer, w.input, w.archive, w.progress);
  h.packed_size = static_cast<int32_t>(w.packer.read.length);
  h.crc = w.packer.read.crc;
  h.unpacked_size = static_cast<int32_t>(w.packer.read.length);
  if (!w.p.analysed) {
    progress_end(w.progress);
    if (w.seam && w.seam->end_of_first_read) w.seam->end_of_first_read(w.seam->context);
    const FirstRead end = first_read(w.input, w.packer.read, w.p.watched, w.p.before, h.facts);
    if (end != FirstRead::WHOLE) {
      give_up_pass(h, end, w.settings);
      w.p.given_up = true;
    }
    return true;
  }
  return want_crc == h.crc && want_length == h.unpacked_size;
}

bool write_packed(SecondPass& w) {
  say_method(w.settings, "packing, ");
  w.p.h.method = METHOD_PACKED;
  w.p.h.packed_size = static_cast<int32_t>(w.p.packed);
  if (w.p.ncr_kept) {
    write_block(w.archive, w.packer.ncr_memory.data(), w.packer.ncr_memory.size());
    return true;
  }
  int64_t written = 0;
  w.start_progress();
  NcrParallel np;  // a large file on several threads
  np.workers = w.settings.workers;
  ncr_parallel_start(np, w.settings.threads, w.p.size);
  if (np.threads > 1) {
    ncr_parallel_write_from(np, w.input, w.archive, add_progress, &w.progress);
    written = ncr_parallel_end(np, w.archive, w.packer.read);
  } else {
    for_each_ncr_block(w.packer, w.input, w.progress, [&](const uint8_t* q, size_t n) {
      write_block(w.archive, q, n);
      written += static_cast<int64_t>(n);
    });
  }
  return same_bytes_read(w.packer, w.p.h) && written == w.p.packed;
}

bool write_squeezed(SecondPass& w) {
  PackResult& h = w.p.h;
  Packer& packer = w.packer;
  say_method(w.settings, "squeezing, ");
  h.method = METHOD_SQUEEZED;
  if (w.p.ncr_kept) {
    h.packed_size = squeeze_write_ncr(packer.squeeze, packer.ncr_memory.data(),
                                      packer.ncr_memory.size(), w.archive);
    return h.packed_size == w.p.squeezed;
  }
  w.start_progress();
  h.packed_size = squeeze_parallel_write(packer.squeeze, w.input, w.archive, packer.read,
                                         w.settings.threads, add_progress, &w.progress,
                                         NCR_PARALLEL_MIN_INPUT, w.settings.workers);
  return same_bytes_read(packer, h) && h.packed_size == w.p.squeezed;
}

// The crunched output was not kept, nor the NCR stream: the file is crunched again, as the
// analysis did (the counts it makes go to a scratch encoder).
bool crunch_again(SecondPass& w) {
  Packer& packer = w.packer;
  OutStream& archive = w.archive;
  crunch_start(packer.crunch);
  w.start_progress();
  CrunchParallel cp;
  cp.workers = w.settings.workers;
  crunch_parallel_start(cp, w.settings.threads, w.p.size);
  if (cp.threads > 1) {
    const auto counts = std::make_unique<SqueezeEncoder>();
    squeeze_start(*counts);
    struct Hooks {
      OutStream& archive;
      Progress& progress;
    } hooks{archive, w.progress};
    const CrunchParallelSink to{[](void* c) { return &static_cast<Hooks*>(c)->archive; },
                                [](void* c, size_t n) {
                                  add_progress(&static_cast<Hooks*>(c)->progress, n);
                                },
                                &hooks};
    crunch_parallel_read(cp, packer.crunch, *counts, w.input, to);
    crunch_parallel_end(cp, packer.crunch, *counts, &archive, packer.read);
  } else {
    for_each_ncr_block(packer, w.input, w.progress, [&](const uint8_t* q, size_t n) {
      crunch_block(packer.crunch, q, n, &archive);
    });
  }
  crunch_finish(packer.crunch, &archive);
  return same_bytes_read(packer, w.p.h) && packer.crunch.writer.size == w.p.crunched;
}

// Crunched: the analysis's output copied (from memory or the work file), or made again. A
// work file that cannot be read back, or reads back changed, gives the file up.
bool write_crunched(SecondPass& w) {
  PassState& p = w.p;
  Packer& packer = w.packer;
  say_method(w.settings, "crunching, ");
  p.h.method = METHOD_CRUNCHED;
  bool consistent = true;
  if (p.sink.in_work) {
    // Made from the bytes the analysis read; its copy is the pass that lasts.
    progress_start(w.progress, p.crunched, w.settings.show_progress);
    const WorkCopy copied = copy_work_file(p.sink.work, w.archive, w.progress);
    progress_end(w.progress);
    if (copied != WorkCopy::COPIED) {
      release_sink(packer, p.sink, w.settings);
      release_ncr(packer);
      p.h.work_file_lost = copied == WorkCopy::LOST;
      p.h.work_file_changed = copied == WorkCopy::CHANGED;
      if (p.h.work_file_changed) say_note(w.settings, "left out.\n");
      p.given_up = true;
      return false;
    }
  } else if (!p.sink.lost) {
    out_flush(p.sink.memory);
    write_block(w.archive, packer.crunch_memory.data(), packer.crunch_memory.size());
  } else if (p.ncr_kept) {
    // The output was not kept: crunched again from the kept stream.
    crunch_start(packer.crunch);
    crunch_block(packer.crunch, packer.ncr_memory.data(), packer.ncr_memory.size(), &w.archive);
    crunch_finish(packer.crunch, &w.archive);
    consistent = packer.crunch.writer.size == p.crunched;
  } else {
    consistent = crunch_again(w);
  }
  p.h.packed_size = static_cast<int32_t>(p.crunched);
  return consistent;
}

}  // namespace

int choose_method(int64_t length, int64_t packed, int64_t squeezed, int64_t crunched) {
  if (length <= packed && length <= squeezed && length <= crunched) return METHOD_STORED;
  if (packed < squeezed && packed < crunched) return METHOD_PACKED;
  if (squeezed < crunched) return METHOD_SQUEEZED;
  return METHOD_CRUNCHED;
}

void apply_pack_result(EntryHeader& h, const PackResult& r) {
  h.packed_size = r.packed_size;
  h.crc = r.crc;
  h.unpacked_size = r.unpacked_size;
  h.method = static_cast<int8_t>(r.method);
}

PackResult pack_file(Packer& packer, InStream& input, OutStream& archive,
                     const PackSettings& settings, const PackSeam* seam) {
  PassState p;
  p.size = in_size_as_read(input);
  p.watched = input.regular &&
              (input.sought ? in_facts(input, p.before) : in_facts_at_open(input, p.before));
  if (settings.analyse) {
    analyse(packer, input, settings, seam, p);
    if (p.given_up) return p.h;
  }
  if (seam && seam->between_passes) seam->between_passes(seam->context);
  in_seek(input, 0);
  p.h.crc = packer.read.crc;
  p.h.unpacked_size = static_cast<int32_t>(packer.read.length);
  // Every pass that reads the file again checksums what it reads: a file that changed since
  // the analysis would give a body that does not match the header.
  packer.read = InputCount{};
  SecondPass w{packer, input, archive, settings, seam, p, Progress{}};
  // A chosen form is smaller than the file (below 2 GiB), so its size fits the header.
  bool consistent;
  switch (p.method) {
    case METHOD_STORED: consistent = write_stored(w); break;
    case METHOD_PACKED: consistent = write_packed(w); break;
    case METHOD_SQUEEZED: consistent = write_squeezed(w); break;
    default: consistent = write_crunched(w); break;  // METHOD_CRUNCHED
  }
  if (p.given_up) return p.h;
  progress_end(w.progress);
  release_sink(packer, p.sink, settings);
  release_ncr(packer);
  // A read of the second pass that failed leaves out the file, as in the first.
  if (input.error || packer.read.failed) {
    give_up_pass(p.h, FirstRead::FAILED, settings);
    return p.h;
  }
  p.h.consistent = consistent;
  say_note(settings, consistent ? "done.\n" : "changed,");
  return p.h;
}

namespace {

// The attempts at one file: pack_file until its two passes agree, up to PACK_ATTEMPTS times;
// `begin(attempt)` readies the output for each.
template <typename Begin>
PackStatus pack_attempts(Packer& packer, InStream& input, OutStream& out,
                         const PackSettings& settings, const PackSeam* seam, PackResult& r,
                         Begin begin) {
  for (int attempt = 0; attempt < PACK_ATTEMPTS; ++attempt) {
    if (attempt > 0) in_seek(input, 0);
    begin(attempt);
    r = pack_file(packer, input, out, settings, seam);
    if (r.work_file_lost) return PackStatus::WRITE_FAIL;
    if (r.work_file_changed) return PackStatus::WORK_FILE_CHANGED;
    if (r.consistent) {
      const bool as_expected = !settings.expect_input || (r.crc == settings.expected_crc &&
                                                          r.unpacked_size == settings.expected_length);
      return as_expected ? PackStatus::PACKED : PackStatus::WORK_FILE_CHANGED;
    }
    // Neither a file that cannot be read nor one too large is tried again.
    if (r.read_failed || r.too_large) {
      say_note(settings, " left out.\n");
      return r.read_failed ? PackStatus::READ_FAIL : PackStatus::TOO_LARGE;
    }
  }
  say_note(settings, " left out.\n");
  return PackStatus::LEFT_OUT;
}

}  // namespace

PackStatus pack_entry(Packer& packer, InStream& input, ArchiveWriter& w, EntryHeader& h,
                      const PackSettings& settings, const PackSeam* seam, PackResult* result) {
  const int64_t header_pos = out_tell(w.out);
  const Stamp stamp_before = w.newest_stamp;
  PackResult r;
  const PackStatus status = pack_attempts(packer, input, w.out, settings, seam, r, [&](int attempt) {
    if (attempt > 0) {
      out_seek(w.out, header_pos);
      out_truncate(w.out);
    }
    h.method = METHOD_CRUNCHED_MULT;
    write_header(h, w);
  });
  if (result) *result = r;
  if (status == PackStatus::WRITE_FAIL) return status;
  apply_pack_result(h, r);
  if (status == PackStatus::PACKED) {
    out_seek(w.out, header_pos);
    write_header(h, w);
    out_seek(w.out, header_pos + 2 + HEADER_SIZE + body_length(h));
    return status;
  }
  // The file kept changing, or its work file was changed: no entry, not even its stamp,
  // stays in the new archive.
  out_seek(w.out, header_pos);
  out_truncate(w.out);
  w.newest_stamp = stamp_before;
  return status;
}

PackStatus pack_to_memory(Packer& packer, InStream& input, std::vector<uint8_t>& body,
                          PackResult& r, const PackSettings& settings, const PackSeam* seam,
                          size_t limit) {
  OutStream out;
  open_memory_out(out, body, limit);
  const PackStatus status = pack_attempts(packer, input, out, settings, seam, r, [&](int attempt) {
    if (attempt > 0) {
      out_seek(out, 0);
      out_truncate(out);
    }
  });
  // A body that would pass the limit is not whole: nothing of it may be used.
  const bool whole = close_out(out);
  return whole || status != PackStatus::PACKED ? status : PackStatus::WRITE_FAIL;
}
