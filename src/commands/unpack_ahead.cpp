#include "commands/unpack_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "archive/unpack_alone.h"
#include "archive/unsqueeze_parallel.h"
#include "codec/uninitialised.h"
#include "commands/pack_ahead.h"
#include "commands/select.h"
#include "commands/spares.h"
#include "archive/entry_header.h"
#include "host/memory.h"
#include "host/workers.h"

namespace {

// Who unpacks an entry read ahead: a worker claims it as it starts, the command when it
// reaches an entry no worker has started (it then unpacks the entry itself, at once, rather
// than wait), or when it passes the entry by.
enum Claim : int { QUEUED, RUNNING, TAKEN };

}  // namespace

struct AheadEntry;

// Entries handed to one worker together (a small entry among others, a large one alone), in
// archive order: their spans lie in one buffer, read by the walk and let go by the worker
// once it has decoded them all, and the command waits on the group, not on each entry, for
// one a worker has not finished. Shared by its entries and the job.
struct AheadGroup {
  Done done;                                   // the worker is through with every entry of it
  UninitialisedVector<uint8_t> spans;          // the entries' spans, back to back
  // The room spans holds beyond them (it grows by doubling), charged to the budget once
  // the group is complete and given back with the buffer: the entries charge their spans.
  size_t slack = 0;
};

struct AheadState {
  AheadSettings settings;
  // The patterns, copied: matching upper-cases the words it is given, in place.
  std::vector<std::string> words;
  std::vector<char*> word_pointers;
  PatternSet set;
  ArchiveReader reader;     // the read-ahead's own reader; only the walk uses it while it runs
  int64_t file_length = 0;  // the archive's length: what an entry's bytes are cut to
  WorkerPool walker;        // one thread: the walk
  WorkerPool decoders;
  int decoder_count = 1;
  std::mutex lock;          // guards what follows, up to the spare coders
  std::condition_variable changed;  // for the command: entries walked, the walk's end
  std::condition_variable room;     // for the walk: bytes given back, a stop
  // In archive order, not yet taken: a group at a time (the command takes them all at once
  // into `mine`, so that it locks once a group, not once an entry).
  std::deque<std::shared_ptr<AheadEntry>> walked;
  // Bytes charged by the entries alive (see AheadEntry::charge), changed without the lock:
  // the walk charges every entry, and locks only to wait for room. It sets walk_waits
  // before it looks at in_flight, and a release looks at walk_waits after it has given its
  // bytes back (both in one order for all threads), so that either the walk sees the bytes
  // or the release wakes it.
  std::atomic<size_t> in_flight{0};
  std::atomic<bool> walk_waits{false};
  std::atomic<size_t> room_wanted{0};  // while it waits: it goes on once in_flight is this low
  bool walking = false;     // the walk job runs
  bool walk_ended = false;  // it met the end, or a header the command's walk ends at
  std::atomic<bool> stop_walk{false};  // set under the lock, read without it too
  Spares<Unpacker> unpackers;  // one per worker, once made
  Spares<Packer> packers;      // repack: one per worker, once made
  // The command's thread only: the entries taken from `walked`, in archive order, and the
  // entry it took last, until it is done with it.
  std::deque<std::shared_ptr<AheadEntry>> mine;
  bool entry_taken = false;
  std::shared_ptr<AheadEntry> current;  // null when the walk had none for it
};

namespace {

void release(AheadState& a, size_t n) {
  if (n == 0) return;
  const size_t now = a.in_flight.fetch_sub(n) - n;
  if (!a.walk_waits.load() || (now != 0 && now > a.room_wanted.load())) return;
  // Taken once, so that the walk is either still before its look at in_flight or waiting.
  { std::lock_guard<std::mutex> hold(a.lock); }
  a.room.notify_one();
}

}  // namespace

// One entry met by the read-ahead. Its record and its bytes are charged to the budget while it
// lives: the packed bytes until a worker has decoded them, the output until the command has
// taken it. When the worker packs the output again (repack), the body packed from it is no
// larger (stored wins every tie) and charged as a second output: both live at once while it
// is packed, and the body alone once the output has gone. An entry dies on the thread that
// lets it go last, never under AheadState::lock.
struct AheadEntry {
  AheadState& owner;
  int64_t at = 0;       // the offset of its first packed byte
  int64_t next_at = 0;  // where the walk went on: at + body_length(header)
  EntryHeader header;   // as the walk read and selected it
  bool inline_only = false;  // too large to read ahead: the command unpacks it
  // Its bytes from `at` (alone_span, cut at the end of the file), at span_at in its group's
  // spans: read over as soon as they are sized, so not zeroed first.
  std::shared_ptr<AheadGroup> group;
  size_t span_at = 0;
  size_t span_size = 0;
  size_t span_charge = 0;
  size_t out_limit = 0;  // the output its header declares, kept in memory at most
  size_t charge = 0;     // bytes of the budget still held
  std::atomic<int> claim{QUEUED};
  std::atomic<bool> ready{false};  // a worker has decoded it (release: the result is filled)
  UnpackAlone result;
  std::vector<uint8_t> output;
  AheadFile packed;      // repack: the output packed again (packed.packed), its notes kept
  explicit AheadEntry(AheadState& a) : owner(a) {}
  ~AheadEntry() { release(owner, charge); }
  AheadEntry(const AheadEntry&) = delete;
  AheadEntry& operator=(const AheadEntry&) = delete;
};

UnpackAhead::UnpackAhead() = default;
UnpackAhead::~UnpackAhead() { stop_unpack_ahead(*this); }

namespace {

void cancel(AheadEntry& e) {
  int expected = QUEUED;
  e.claim.compare_exchange_strong(expected, TAKEN);
}

bool same_header(const EntryHeader& a, const EntryHeader& b) {
  return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.packed_size == b.packed_size &&
         a.date == b.date && a.time == b.time && a.crc == b.crc &&
         a.unpacked_size == b.unpacked_size && a.method == b.method && a.cut_short == b.cut_short;
}

// Made with `new`, as the commands make theirs: value-initialising would zero its 1.5 MiB,
// which each entry's start sets as it needs.
std::unique_ptr<Unpacker> take_unpacker(AheadState& a) {
  return take_spare(a.unpackers, [] { return make_unpacker(); });
}

// Repack: the output of a sound entry packed again as the command packs it, after which the
// output goes (the command needs only the body, or for a damaged entry only its status).
void repack_output(AheadState& a, AheadEntry& e) {
  if (e.result.status == UnpackStatus::OK && !e.result.output_failed) {
    std::unique_ptr<Packer> p = take_packer(a.packers);
    open_memory_in(e.packed.file, e.output.data(), e.output.size());
    pack_in_memory(*p, a.settings.pack, e.packed);
    close_in(e.packed.file);
    give_spare(a.packers, std::move(p));
  }
  std::vector<uint8_t>().swap(e.output);
  e.charge -= e.out_limit;
  release(a, e.out_limit);
}

// A worker's step: the entry decoded apart from the entries before it, unless the command
// took it first. Returns the bytes of the budget its span no longer holds.
size_t decode(AheadState& a, Unpacker& u, AheadEntry& e, const uint8_t* spans) {
  int expected = QUEUED;
  if (e.inline_only || !e.claim.compare_exchange_strong(expected, RUNNING)) return 0;
  const uint8_t* span = spans + e.span_at;
  if (a.settings.keep_output) {
    OutStream out;
    open_memory_out(out, e.output, e.out_limit);
    unpack_alone(u, span, e.span_size, e.header, &out, e.result);
    close_out(out);
    if (e.result.output_failed) std::vector<uint8_t>().swap(e.output);  // of no use now
    if (a.settings.repack) repack_output(a, e);
  } else {
    unpack_alone(u, span, e.span_size, e.header, nullptr, e.result);
  }
  e.charge -= e.span_charge;
  e.ready.store(true, std::memory_order_release);
  return e.span_charge;
}

// A worker's job: a group's entries in order, with one Unpacker, their spans given back
// together, and one mark for the command when the last is done.
void decode_group(AheadState& a, const std::vector<std::shared_ptr<AheadEntry>>& entries,
                  AheadGroup& g) {
  std::unique_ptr<Unpacker> u = take_unpacker(a);
  size_t freed = 0;
  for (const auto& e : entries) freed += decode(a, *u, *e, g.spans.data());
  give_spare(a.unpackers, std::move(u));
  UninitialisedVector<uint8_t>().swap(g.spans);
  release(a, freed + g.slack);
  mark_done(g.done);
}

enum class Step { ENTRY, PASSED, ENDED };

// One step of the command's walk, without its messages: an entry to read ahead, an entry or
// byte passed over, or the end of what the command's walk would go through.
Step walk_step(AheadState& a, EntryHeader& h) {
  InStream& in = a.reader.in;
  if (a.settings.walk == AheadWalk::TEST) {
    if (!bytes_remain(in)) return Step::ENDED;
    switch (read_header_step(in, a.settings.length, h)) {
      case HeaderStep::STRAY: return Step::PASSED;
      case HeaderStep::ENTRY: return Step::ENTRY;
      case HeaderStep::END:
      case HeaderStep::TRUNCATED:
      case HeaderStep::READ_FAILED: break;
    }
    return Step::ENDED;
  }
  int64_t skipped;
  // A failed read ends the walk too: the command meets the failure, or reads on, itself.
  if (read_header(a.reader, h, skipped) != HeaderStatus::ENTRY) return Step::ENDED;
  if (select_entry(a.set, h.name)) return Step::ENTRY;
  in_skip(in, body_length(h));
  return Step::PASSED;
}

// Entries read ahead, not yet shown to the command nor given to the workers: one job
// decodes them in order (an entry the command reaches first it takes itself, as any queued
// one). An entry unpacked by the command alone (inline_only) has no job.
struct Filling {
  std::shared_ptr<AheadGroup> group = std::make_shared<AheadGroup>();
  std::vector<std::shared_ptr<AheadEntry>> entries;
  size_t bytes = 0;
  bool has_job = false;  // some entry is decoded by a worker
};

// Shows the entries to the command and hands them to a worker, then starts a new group.
void submit_group(AheadState& a, Filling& f) {
  if (f.entries.empty()) return;
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.walked.insert(a.walked.end(), f.entries.begin(), f.entries.end());
  }
  a.changed.notify_all();
  if (f.has_job) {
    AheadGroup& g = *f.group;
    g.slack = g.spans.capacity() - g.spans.size();
    a.in_flight.fetch_add(g.slack);
    submit(a.decoders, [&a, entries = std::move(f.entries), g = f.group] {
      decode_group(a, entries, *g);
    });
  }
  f = Filling{};
}

void walk(AheadState& a) {
  InStream& in = a.reader.in;
  Filling group;
  for (;;) {
    if (a.stop_walk.load()) break;
    EntryHeader h;
    const Step step = walk_step(a, h);
    if (step == Step::ENDED) break;
    if (step == Step::PASSED) continue;
    auto e = std::make_shared<AheadEntry>(a);
    e->at = in_tell(in);
    e->next_at = e->at + body_length(h);
    e->header = h;
    const int64_t left = std::max<int64_t>(a.file_length - e->at, 0);
    const size_t span = static_cast<size_t>(std::min(alone_span(h), left));
    const AheadSettings& s = a.settings;
    e->out_limit = s.keep_output ? static_cast<size_t>(std::max<int32_t>(h.unpacked_size, 0)) : 0;
    const size_t bytes = span + e->out_limit * (s.repack ? 2 : 1);
    e->inline_only = bytes > s.entry_bound || (s.repack && h.unpacked_size > AHEAD_FILE_BOUND);
    // Every entry's record is charged too, so that a run of empty entries cannot pile up. An
    // entry the command unpacks itself is charged, while it lives, the pieces a squeezed one
    // is decoded in on the workers (unpack_taken_body): left out, the walk filled the whole
    // budget beside them (x of the corpus at 7 threads: some 30 MiB more than the budget).
    const size_t pieces = e->inline_only && h.method == METHOD_SQUEEZED
                              ? squeeze_pieces_memory(h, a.decoder_count, s.keep_output)
                              : 0;
    const size_t cost = sizeof(AheadEntry) + (e->inline_only ? pieces : bytes);
    // Within the budget, or alone: one entry always goes, however large the others were.
    // The group waiting goes to the workers before the walk waits for room, and once it has
    // to wait it waits for room for more than this entry (AHEAD_RESUME_ROOM): woken for
    // each entry the command let go, the walk read one entry a wake-up, and its group of
    // one woke a worker too (x of 100,000 entries of 1 KB at 7 threads: 120,000 switches).
    auto fits = [&](size_t gap) {
      const size_t now = a.in_flight.load();
      return now == 0 || now + cost + gap <= s.flight_bound;
    };
    if (!fits(0)) {
      submit_group(a, group);
      const size_t gap = std::min(s.flight_bound / 8, AHEAD_RESUME_ROOM);
      std::unique_lock<std::mutex> hold(a.lock);
      a.room_wanted.store(s.flight_bound > cost + gap ? s.flight_bound - cost - gap : 0);
      a.walk_waits.store(true);
      a.room.wait(hold, [&] { return a.stop_walk.load() || fits(gap); });
      a.walk_waits.store(false);
      if (a.stop_walk.load()) break;
    }
    a.in_flight.fetch_add(cost);
    e->charge = cost;
    e->span_charge = e->inline_only ? 0 : span;
    // A large entry goes alone: the group before it first (the workers take jobs in order).
    const bool alone = !e->inline_only && bytes > AHEAD_SMALL_ENTRY;
    if (alone || e->inline_only) submit_group(a, group);
    if (!e->inline_only) {
      UninitialisedVector<uint8_t>& spans = group.group->spans;
      // The spans of small entries are a part of their group's bytes (outputs are the rest):
      // the buffer starts at a quarter of a group and grows as it must.
      if (spans.empty()) spans.reserve(alone ? span : AHEAD_GROUP_BYTES / 4);
      e->span_at = spans.size();
      e->span_size = span;
      spans.resize(e->span_at + span);
      // A span read short (a failed read, or a file cut since it was measured) is no body
      // to decode apart: the command reads the entry itself, in order, and meets what the
      // walk met, if it lasts.
      if (read_block(in, spans.data() + e->span_at, span) < span) {
        e->inline_only = true;
        spans.resize(e->span_at);
      } else {
        // The output's room is taken here, on the walk's thread, not on the worker's: memory
        // a thread frees stays in the heap of the thread that took it, so outputs taken by
        // each worker left every worker's heap as large as the largest output it had decoded
        // (at 256 threads, 15 MiB entries: 1.4 GB). Taken by one thread, they share one heap,
        // which holds what the budget lets live at once.
        e->output.reserve(e->out_limit);
      }
    }
    in_seek(in, e->next_at);
    e->group = group.group;
    group.entries.push_back(e);
    group.bytes += bytes;
    group.has_job = group.has_job || !e->inline_only;
    if (in.error) break;  // what the walk would read next may be anything
    if (alone || e->inline_only || group.bytes >= AHEAD_GROUP_BYTES ||
        group.entries.size() >= AHEAD_GROUP_ENTRIES)
      submit_group(a, group);
  }
  submit_group(a, group);  // the last ones (after a stop, entries taken back are passed over)
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.walk_ended = true;
    a.walking = false;
  }
  a.changed.notify_all();
}

void begin_walk(AheadState& a) {
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.stop_walk.store(false);
    a.walk_ended = false;
    a.walking = true;
  }
  submit(a.walker, [&a] { walk(a); });
}

// Stops the walk, waits for it to end and drops the entries it met.
void halt_walk(AheadState& a) {
  std::deque<std::shared_ptr<AheadEntry>> dropped;  // let go after the lock
  std::unique_lock<std::mutex> hold(a.lock);
  a.stop_walk.store(true);
  a.room.notify_all();
  a.changed.wait(hold, [&] { return !a.walking; });
  for (auto& e : a.walked) cancel(*e);
  for (auto& e : a.mine) cancel(*e);
  dropped.swap(a.walked);
  dropped.insert(dropped.end(), a.mine.begin(), a.mine.end());
  a.mine.clear();
  hold.unlock();
}

// The walk again, from where the command's walk stands.
void restart_walk(AheadState& a, const ArchiveReader& archive) {
  halt_walk(a);
  in_seek(a.reader.in, in_tell(archive.in));
  // Afresh from the command's place: a read the walk saw fail is tried again when it gets
  // there (the command has read everything before this point itself).
  a.reader.in.error = false;
  a.reader.first_header = archive.first_header;
  begin_walk(a);
}

// The entry read ahead at `at` with header `h`, once the walk has got there; null when the
// walk has none there. Entries before `at` were passed over by the command: they go.
std::shared_ptr<AheadEntry> take_walked(AheadState& a, int64_t at, const EntryHeader& h) {
  for (;;) {
    std::vector<std::shared_ptr<AheadEntry>> passed;  // let go outside the lock, before waiting
    while (!a.mine.empty() && a.mine.front()->at < at) {
      cancel(*a.mine.front());
      passed.push_back(std::move(a.mine.front()));
      a.mine.pop_front();
    }
    if (!a.mine.empty()) {
      std::shared_ptr<AheadEntry> e = a.mine.front();
      if (e->at != at || !same_header(e->header, h)) e.reset();
      else a.mine.pop_front();
      return e;
    }
    // The budget the passed entries hold may be what the walk waits for: they go first.
    if (!passed.empty()) continue;
    std::unique_lock<std::mutex> hold(a.lock);
    a.changed.wait(hold, [&] { return !a.walked.empty() || a.walk_ended; });
    if (a.walked.empty()) return nullptr;
    a.mine.swap(a.walked);
  }
}

}  // namespace

AheadSettings ahead_of_selected(const PatternSet& set, int threads) {
  AheadSettings s;
  s.walk = AheadWalk::HEADERS;
  s.threads = threads;
  s.keep_output = true;
  s.count = set.count;
  s.patterns = set.patterns;
  return s;
}

void start_unpack_ahead(UnpackAhead& ahead, const ArchiveReader& archive, const AheadSettings& s) {
  auto a = std::make_unique<AheadState>();
  if (!open_reader_beside(a->reader.in, archive.in)) return;  // every entry is unpacked in order
  a->settings = s;
  a->settings.patterns = nullptr;
  a->settings.pack.threads = 1;  // the workers pack entries side by side already
  a->words.assign(s.patterns, s.patterns + s.count);
  for (std::string& w : a->words) a->word_pointers.push_back(w.data());
  a->set = make_pattern_set(s.count, a->word_pointers.data());
  in_seek(a->reader.in, in_tell(archive.in));
  a->reader.first_header = archive.first_header;
  a->file_length = in_size(a->reader.in);
  a->decoder_count = std::max(s.threads - 1, 1);
  // Kept outputs are taken on the walk's thread, filled on the workers' and let go on the
  // command's, beside the pieces of a large entry taken on the command's: one heap holds the
  // peak of them all, not each its own. Where nothing is kept (T), the workers' heaps of
  // their own are left them: sharing one, testing 10,000 entries of 1 KB took 15% longer
  // (and C, packing on its workers too, is left as it was).
  if (s.keep_output && !s.repack) share_one_heap();
  start_workers(a->decoders, a->decoder_count);
  start_workers(a->walker, 1);
  ahead.state = std::move(a);
  begin_walk(*ahead.state);
}

namespace {

// Takes the walked entry for `h` as the command reaches it; true when a worker's result for
// it holds under the state in `u`, which then carries what the entry leaves, with archive.in
// moved past what its decoder read.
bool take_held(AheadState& a, Unpacker& u, ArchiveReader& archive, const EntryHeader& h) {
  InStream& in = archive.in;
  std::shared_ptr<AheadEntry> e = take_walked(a, in_tell(in), h);
  a.current = e;
  a.entry_taken = true;
  if (!e || e->inline_only) return false;
  int expected = QUEUED;
  if (e->claim.compare_exchange_strong(expected, TAKEN)) return false;  // no worker has it
  if (!e->ready.load(std::memory_order_acquire)) wait_done(e->group->done);
  if (!alone_holds(u, e->result)) return false;
  const UnpackAlone& r = e->result;
  u.output = UnpackOutput{r.crc, nullptr};
  carry_alone(u, r);
  in_skip(in, static_cast<int64_t>(r.consumed));
  return true;
}

}  // namespace

UnpackStatus unpack_ahead_body(UnpackAhead& ahead, Unpacker& u, ArchiveReader& archive,
                               OutStream* out, const EntryHeader& h) {
  if (!ahead.state) return unpack_body(u, archive.in, out, h, h.method);
  AheadState& a = *ahead.state;
  UnpackStatus status;
  if (take_held(a, u, archive, h)) {
    const AheadEntry& e = *a.current;
    if (out && !e.output.empty()) write_block(*out, e.output.data(), e.output.size());
    u.output.out = out;
    status = e.result.status;
  } else {
    status = unpack_taken_body(ahead, u, archive, out, h);
  }
  end_ahead_entry(ahead, archive);
  return status;
}

bool take_repacked(UnpackAhead& ahead, Unpacker& u, ArchiveReader& archive, const EntryHeader& h,
                   UnpackStatus& status, AheadFile*& packed) {
  packed = nullptr;
  if (!ahead.state || !take_held(*ahead.state, u, archive, h)) return false;
  AheadEntry& e = *ahead.state->current;
  status = e.result.status;
  if (e.packed.packed) packed = &e.packed;
  return true;
}

UnpackStatus unpack_taken_body(UnpackAhead& ahead, Unpacker& u, ArchiveReader& archive,
                               OutStream* out, const EntryHeader& h) {
  InStream& in = archive.in;
  if (!ahead.state) return unpack_body(u, in, out, h, h.method);
  AheadState& a = *ahead.state;
  // Too large to read ahead: its pieces go to the workers, ahead of the entries after it.
  if (a.current && a.current->inline_only && h.method == METHOD_SQUEEZED)
    return unpack_squeezed_parallel(u, in, out, h, a.decoders, a.decoder_count);
  // A large crunched or packed body's pieces too (new threads for its pieces would each
  // start with fresh memory, beside workers that may still decode entries ahead).
  u.workers = &a.decoders;
  const UnpackStatus status = unpack_body(u, in, out, h, h.method);
  u.workers = nullptr;
  return status;
}

WorkerPool* ahead_workers(UnpackAhead& a) { return a.state ? &a.state->decoders : nullptr; }

void end_ahead_entry(UnpackAhead& ahead, const ArchiveReader& archive) {
  if (!ahead.state || !ahead.state->entry_taken) return;
  AheadState& a = *ahead.state;
  std::shared_ptr<AheadEntry> e = std::move(a.current);
  a.entry_taken = false;
  // The walk went on at the end of the entry's packed bytes. A damaged entry's decoder may
  // have stopped elsewhere; an entry the walk did not meet means it has gone another way.
  if (!e || in_tell(archive.in) != e->next_at) restart_walk(a, archive);
}

void stop_unpack_ahead(UnpackAhead& ahead) {
  if (!ahead.state) return;
  AheadState& a = *ahead.state;
  a.current.reset();
  halt_walk(a);
  stop_workers(a.walker);
  stop_workers(a.decoders);  // the jobs left find their entries taken
  close_in(a.reader.in);
  ahead.state.reset();
}
