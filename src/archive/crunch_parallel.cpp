#include "archive/crunch_parallel.h"

#include <cstring>

#include "archive/piece_ring.h"
#include "codec/crc16.h"
#include "codec/crunch_split.h"
#include "codec/ncr_split.h"
#include "codec/packed_input.h"

namespace {

// File bytes per piece. A piece in flight holds them, their NCR stream (at most twice as
// long), its codes (two bytes per code, at most one code per NCR byte) and the codes packed
// (3 bytes per 2 codes): 10 times the piece at most, 2.5 MiB, under 1 MiB on text; the
// ring keeps threads + 2 of them. About what a core's 1 MiB second-level
// cache holds: with pieces twice as large, every thread's job spilled to memory, whose
// bandwidth all threads share, and took twice as long on 15 threads as on 2 (the corpus's
// 50 MiB file: 0.13 s to 0.12 at 15 threads).
constexpr size_t CRUNCH_PIECE_SIZE = 256 * 1024;
static_assert(CRUNCH_PIECE_SIZE >= NCR_MAX_RUN, "a piece that is one run is cut at a chunk of it");

// Packed bytes per piece: 65536 code pairs, so that every piece but the last starts and
// ends on a pair. A piece's output is kept up to UNCRUNCH_PIECE_ROOM (16 bytes a code on
// average; crunched NCR streams give 2 to 5), the rest decoded when it is used.
constexpr size_t UNCRUNCH_PIECE_PACKED = 3 * 65536;
constexpr size_t UNCRUNCH_PIECE_ROOM = 2 * 1024 * 1024;
static_assert(UNCRUNCH_PIECE_PACKED % 3 == 0, "pieces end on a code pair");
static_assert(UNCRUNCH_PIECE_ROOM >= UNCRUNCH_PAIR_MAX, "every pair fits a piece's output");

// A piece's NCR decoding keeps this much of its output; the rest is decoded when it is
// used. An NCR_PIECE_PACKED piece of plain bytes gives as much again, of runs up to 128
// times as much: four times the piece keeps all but long runs.
constexpr size_t NCR_PIECE_ROOM = 4 * 1024 * 1024;

// Slots of the ring beyond one per thread: one being filled while the others run, one done
// and waiting to be used.
constexpr size_t RING_SPARE = 2;

// The stretch of the file a job reads itself, after the `length` bytes it was given: the
// filling thread chose where it ends but did not read it.
struct PieceRead {
  const InStream* file = nullptr;  // none: the job was given all its bytes
  int64_t at = 0;
  size_t want = 0;
};

struct CrunchJob {
  PieceBytes input;  // bytes of the file, from a point where NCR starts afresh
  size_t length = 0;
  PieceRead read;
  bool torn = false;    // its own read came back short: the piece goes to no codec
  bool failed = false;  // and a read failed
  uint16_t crc = 0;  // of the input, from 0
  PieceBytes ncr;  // their NCR stream
  size_t ncr_length = 0;
  CrunchPiece piece;
};

// A piece's checksum taken onto the file's, in order.
void count_piece(InputCount& read, uint16_t crc, size_t length) {
  read.crc = crc16_combine(read.crc, crc, length);
  read.length += static_cast<uint32_t>(length);
}

// The bytes a job reads itself, after the ones it was given (short where the file ends
// early); the job's stretch is then done with, for the next job of its slot.
template <typename Job>
void read_own_piece(Job& job) {
  if (!job.read.file) return;
  const PieceRead& r = job.read;
  job.length += read_at(*r.file, r.at, job.input.data() + job.length, r.want);
  job.read = PieceRead{};
}

// The bytes a packing job reads itself, after the ones it was given. A stretch that comes
// back short (the file shrank under the pass, or a read failed) tears the piece: a codec
// would take the end of what was read for a cut the filling thread chose elsewhere.
template <typename Job>
void read_file_piece(Job& job) {
  job.torn = job.failed = false;
  if (!job.read.file) return;
  const PieceRead& r = job.read;
  bool failed = false;
  const size_t got = read_at(*r.file, r.at, job.input.data() + job.length, r.want, &failed);
  job.length += got;
  job.torn = got < r.want;
  job.failed = failed;
  job.read = PieceRead{};
}

// Whether a piece may join the pass's output, in order: not when it is torn, nor after a
// torn one (its output would follow a stream that lacks the bytes before it). The pass
// hears of the tear through `read`, whose output is then void.
template <typename Job>
bool piece_usable(InputCount& read, const Job& job) {
  if (job.torn) {
    read.torn = true;
    read.failed = read.failed || job.failed;
  }
  return !read.torn;
}

// A pass's count of the pieces taken onto the file's.
void join_counts(InputCount& read, const InputCount& pieces) {
  count_piece(read, pieces.crc, pieces.length);
  read.torn = read.torn || pieces.torn;
  read.failed = read.failed || pieces.failed;
}

// A packing job's first steps: the bytes it reads itself, the checksum of its bytes, and
// their NCR stream from a fresh start; nothing more for a torn piece.
template <typename Job>
void checksum_and_encode(Job& job) {
  read_file_piece(job);
  if (job.torn) return;
  job.crc = crc16_block(0, job.input.data(), job.length);
  make_room(job.ncr, ncr_block_room(job.length));
  NcrEncoder ncr;
  job.ncr_length = ncr_encode_block(ncr, job.input.data(), job.length, job.ncr.data());
  job.ncr_length += ncr_encode_finish(ncr, job.ncr.data() + job.ncr_length);
}

void run_crunch_job(CrunchJob& job, const void* encoder) {
  checksum_and_encode(job);
  if (job.torn) return;
  crunch_piece_parse(*static_cast<const CrunchEncoder*>(encoder), job.ncr.data(), job.ncr_length,
                     job.piece);
  crunch_piece_pack(*static_cast<const CrunchEncoder*>(encoder), job.piece);
}

// Where in p[1..n) the NCR encoding may start afresh after p[0 ..]: at a byte unlike the
// one before it, or after a 0x90 (which is never part of a run). The last such point when
// `last`, else the first; 0 for none.
size_t fresh_point(const uint8_t* p, size_t n, bool last) {
  if (last) {
    for (size_t x = n; x-- > 1;)
      if (p[x] != p[x - 1] || p[x - 1] == NCR_DLE) return x;
    return 0;
  }
  for (size_t x = 1; x < n; ++x)
    if (p[x] != p[x - 1] || p[x - 1] == NCR_DLE) return x;
  return 0;
}

struct UncrunchJob {
  PieceBytes input;
  size_t length = 0;
  PieceBytes output;  // UNCRUNCH_PIECE_ROOM and the spare of 16-byte copies
  size_t made = 0;              // output bytes
  size_t taken = 0;             // input bytes they came from
  NcrPiece ncr;                 // for methods 6 and 7: the output decoded as NCR
};

// What the uncrunch workers share.
struct UncrunchWork {
  const UncrunchStrings* strings;
  bool through_ncr;  // methods 6 and 7
};

void decode_some(const UncrunchStrings& strings, UncrunchJob& job, size_t from) {
  make_room(job.output, UNCRUNCH_PIECE_ROOM + UNCRUNCH_PIECE_SPARE);
  job.made = uncrunch_piece(strings, job.input.data() + from, job.length - from,
                            job.output.data(), UNCRUNCH_PIECE_ROOM, job.taken);
  job.taken += from;
}

void run_uncrunch_job(UncrunchJob& job, const void* context) {
  const UncrunchWork& work = *static_cast<const UncrunchWork*>(context);
  decode_some(*work.strings, job, 0);
  if (work.through_ncr) ncr_piece_decode(job.output.data(), job.made, job.ncr, NCR_PIECE_ROOM);
}

// Up to `room` of the entry's packed bytes into dst, as the one-thread decoders read them:
// within the budget, a read at the file's end charged as get_packed_byte charges it
// (`ended` set then, or when the budget is spent).
size_t read_packed(InStream& in, uint32_t& packed_left, uint8_t* dst, size_t room, bool& ended) {
  const size_t want = room < packed_left ? room : packed_left;
  if (want == 0) {
    ended = true;
    return 0;
  }
  const size_t length = read_block(in, dst, want);  // straight into dst when it is large
  packed_left -= static_cast<uint32_t>(length);
  if (length < want) charge_failed_read(in, packed_left);  // the end of the file
  ended = length < want || packed_left == 0;
  return length;
}

// The job being filled with bytes of the file, and the bytes past its cut, for the next.
template <typename Job>
struct PieceFill {
  Job* filling = nullptr;
  std::vector<uint8_t> carry;
};

// The job to fill next: a fresh one from the ring, holding the bytes carried from the cut
// of the one before.
template <typename Job, typename Use>
Job& filling_job(PieceRing<Job>& ring, PieceFill<Job>& f, Use& use) {
  if (!f.filling) {
    f.filling = &ring.fill(use);
    make_room(f.filling->input, CRUNCH_PIECE_SIZE);
    if (!f.carry.empty()) std::memcpy(f.filling->input.data(), f.carry.data(), f.carry.size());
    f.filling->length = f.carry.size();
    f.carry.clear();
  }
  return *f.filling;
}

// A full job, cut at the last point where NCR starts afresh, or, in a job that is one run
// (it starts afresh at its first byte), after its last whole chunk of 255, and submitted; the
// bytes past the cut begin the next.
template <typename Job>
void submit_full(PieceRing<Job>& ring, PieceFill<Job>& f) {
  Job& job = *f.filling;
  size_t cut = fresh_point(job.input.data(), job.length, true);
  if (cut == 0) cut = job.length - job.length % NCR_MAX_RUN;
  f.carry.assign(job.input.begin() + static_cast<std::ptrdiff_t>(cut),
                 job.input.begin() + static_cast<std::ptrdiff_t>(job.length));
  job.length = cut;
  ring.submit();
  f.filling = nullptr;
}

// Puts p[0..n) into jobs of CRUNCH_PIECE_SIZE bytes from the ring.
template <typename Job, typename Use>
void feed_pieces(PieceRing<Job>& ring, PieceFill<Job>& f, const uint8_t* p, size_t n, Use& use) {
  while (n > 0) {
    Job& job = filling_job(ring, f, use);
    const size_t take = n < CRUNCH_PIECE_SIZE - job.length ? n : CRUNCH_PIECE_SIZE - job.length;
    std::memcpy(job.input.data() + job.length, p, take);
    job.length += take;
    p += take;
    n -= take;
    if (job.length < CRUNCH_PIECE_SIZE) break;
    submit_full(ring, f);
  }
  ring.take_done(use);
}

// Where a piece of the file from `pos`, after the `given` bytes its job holds, may end when
// the file goes on for more than the piece: at the last point in the piece's final
// CUT_WINDOW bytes where NCR starts afresh, found by reading only those (the job reads the
// rest itself, on a worker: the copying out of the file was a fifth of the filling
// thread's time, and most of its time on the second pass of the corpus's 50 MiB file).
// The cut is the one submit_full would make once the whole piece were read. 0 when there
// is none that way: the piece ends in a run longer than the window, or the file ends
// within the piece (the end of a file is read where it is filled, as it grows or shrinks).
constexpr size_t CUT_WINDOW = 4096;

template <typename Job>
size_t cut_from_window(InStream& in, int64_t pos, size_t given, Job& job) {
  if (given + CUT_WINDOW >= CRUNCH_PIECE_SIZE) return 0;
  const size_t want = CRUNCH_PIECE_SIZE - given;  // the rest of the piece, from pos
  if (in_size(in) - pos <= static_cast<int64_t>(want)) return 0;
  uint8_t* window = job.input.data() + CRUNCH_PIECE_SIZE - CUT_WINDOW;  // read over by the job
  const int64_t window_at = pos + static_cast<int64_t>(want - CUT_WINDOW);
  if (read_at(in, window_at, window, CUT_WINDOW) != CUT_WINDOW) return 0;
  const size_t x = fresh_point(window, CUT_WINDOW, true);
  return x == 0 ? 0 : want - CUT_WINDOW + x;
}

// Puts the rest of `in` into jobs the same way: a piece the window can cut is read by its
// job, any other is read here, straight into the job (read_block reads large stretches past
// the stream's buffer). `heard(n)` hears of every stretch read or handed out.
template <typename Job, typename Use, typename Heard>
void feed_pieces_from(PieceRing<Job>& ring, PieceFill<Job>& f, InStream& in, Use& use,
                      Heard heard) {
  // While jobs read their pieces, the next one starts at `pos`; the stream stays where it
  // was until the filling goes back to it.
  int64_t pos = -1;
  for (;;) {
    Job& job = filling_job(ring, f, use);
    if (in.next >= in.end) {
      if (pos < 0) pos = in_tell(in);
      const size_t want = cut_from_window(in, pos, job.length, job);
      if (want > 0) {
        job.read = PieceRead{&in, pos, want};
        pos += static_cast<int64_t>(want);
        heard(want);
        ring.submit();
        f.filling = nullptr;
        ring.take_done(use);
        continue;
      }
    }
    if (pos >= 0) {
      in_seek(in, pos);
      pos = -1;
    }
    const size_t got =
        read_block(in, job.input.data() + job.length, CRUNCH_PIECE_SIZE - job.length);
    job.length += got;
    if (got > 0) heard(got);
    if (job.length < CRUNCH_PIECE_SIZE) break;  // the end of the file
    submit_full(ring, f);
    ring.take_done(use);
  }
  ring.take_done(use);
}

// The last job submitted (the end of the file starts nothing afresh), every job used.
template <typename Job, typename Use>
void finish_pieces(PieceRing<Job>& ring, PieceFill<Job>& f, Use& use) {
  if (!f.filling && !f.carry.empty()) {
    f.filling = &ring.fill(use);
    f.filling->input.assign(f.carry.begin(), f.carry.end());
    f.filling->length = f.carry.size();
    f.carry.clear();
  }
  if (f.filling && f.filling->length > 0) ring.submit();
  f.filling = nullptr;
  ring.finish(use);
}

int worker_count(int threads) { return threads - 1; }  // the calling thread makes one more
size_t ring_slots(int threads) { return static_cast<size_t>(threads) + RING_SPARE; }

// A ring for `threads` threads: on the caller's pool when it lends one, else on threads of
// its own.
template <typename Job>
std::unique_ptr<PieceRing<Job>> make_ring(int threads, WorkerPool* lent,
                                          typename PieceRing<Job>::Run run, const void* context) {
  if (lent) return std::make_unique<PieceRing<Job>>(*lent, ring_slots(threads), run, context);
  return std::make_unique<PieceRing<Job>>(worker_count(threads), ring_slots(threads), run, context);
}

}  // namespace

// The analysis in three steps: the table filling (the NCR encoder and the crunch encoder
// on this thread), the way to the first point where NCR can start afresh (the same), then
// pieces.
enum class CrunchStep { FILLING, SEEKING, PIECES };

struct CrunchParallelState {
  CrunchStep step = CrunchStep::FILLING;
  NcrEncoder ncr;             // this thread's, for the first two steps
  PieceBytes stage;  // its output
  int64_t ncr_length = 0;     // NCR bytes so far: this thread's and the pieces' used
  std::unique_ptr<PieceRing<CrunchJob>> ring;  // made at the first piece
  PieceFill<CrunchJob> pieces;
  CrunchJoin join;
  InputCount read;  // the file's bytes: this thread's and the pieces' used
};

CrunchParallel::CrunchParallel() = default;
CrunchParallel::~CrunchParallel() = default;

void crunch_parallel_start(CrunchParallel& cp, int threads, int64_t input_size,
                           int64_t min_input) {
  cp.threads = input_size >= min_input && threads > 1 ? threads : 1;
  cp.state = cp.threads > 1 ? std::make_unique<CrunchParallelState>() : nullptr;
}

namespace {

// The next piece, in order: the true parse carried over it, its codes written, its counts
// and its NCR length added.
auto use_crunch_job(CrunchParallelState& st, CrunchEncoder& e, SqueezeEncoder& q, OutStream* out) {
  return [&st, &e, &q, out](CrunchJob& job) {
    if (!piece_usable(st.read, job)) return;
    CrunchJoin& j = st.join;
    crunch_piece_join(e, job.ncr.data(), job.ncr_length, job.piece, e.open_id, j);
    crunch_put_codes(e, out, j.head.data(), j.head_count);
    crunch_put_piece(e.writer, out, job.piece, j.rest);
    e.open_id = j.open_id;
    squeeze_add_counts(q, job.piece.counts);
    st.ncr_length += static_cast<int64_t>(job.ncr_length);
    count_piece(st.read, job.crc, job.length);
  };
}

// NCR-encodes p[0..n) on this thread (finishing the stream there when `finish`) and crunches
// what comes out: while the table fills, then as the one-thread pass does.
void encode_here(CrunchParallelState& st, CrunchEncoder& e, SqueezeEncoder& q, const uint8_t* p,
                 size_t n, bool finish, OutStream* out) {
  count_input(st.read, p, n);
  make_room(st.stage, ncr_block_room(n));
  size_t m = ncr_encode_block(st.ncr, p, n, st.stage.data());
  if (finish) m += ncr_encode_finish(st.ncr, st.stage.data() + m);
  st.ncr_length += static_cast<int64_t>(m);
  size_t taken = 0;
  if (st.step == CrunchStep::FILLING) {
    taken = count_and_crunch_until_full(e, q, st.stage.data(), m, out);
    if (e.table.additions_left == 0) st.step = CrunchStep::SEEKING;
  }
  count_and_crunch_block(e, q, st.stage.data() + taken, m - taken, out);
}

}  // namespace

void crunch_parallel_input(CrunchParallel& cp, CrunchEncoder& e, SqueezeEncoder& q,
                           const uint8_t* p, size_t n, OutStream* out) {
  CrunchParallelState& st = *cp.state;
  if (n == 0) return;
  if (st.step == CrunchStep::FILLING) {
    encode_here(st, e, q, p, n, false, out);
    return;
  }
  if (st.step == CrunchStep::SEEKING) {
    // p[0] starts afresh unless it goes on with the run pending in the encoder.
    const bool fresh = st.ncr.run_length == 0 || st.ncr.run_byte != p[0];
    const size_t x = fresh ? 0 : fresh_point(p, n, false);
    if (!fresh && x == 0) {
      encode_here(st, e, q, p, n, false, out);
      return;
    }
    encode_here(st, e, q, p, x, true, out);
    p += x;
    n -= x;
    st.ring = make_ring<CrunchJob>(cp.threads, cp.workers, run_crunch_job, &e);
    st.step = CrunchStep::PIECES;
  }
  auto use = use_crunch_job(st, e, q, out);
  feed_pieces(*st.ring, st.pieces, p, n, use);
}

void crunch_parallel_read(CrunchParallel& cp, CrunchEncoder& e, SqueezeEncoder& q, InStream& in,
                          const CrunchParallelSink& sink) {
  CrunchParallelState& st = *cp.state;
  // Block by block while the table fills and the first fresh point is sought...
  while (st.step != CrunchStep::PIECES) {
    const size_t have = ncr_input_block(in);
    if (have == 0) return;
    crunch_parallel_input(cp, e, q, in.next, have, sink.out(sink.context));
    in.next += have;
    sink.heard(sink.context, have);
  }
  // ...then straight into the pieces, each one's codes to wherever the output goes by then.
  auto use = [&](CrunchJob& job) { use_crunch_job(st, e, q, sink.out(sink.context))(job); };
  feed_pieces_from(*st.ring, st.pieces, in, use, [&](size_t n) { sink.heard(sink.context, n); });
}

int64_t crunch_parallel_end(CrunchParallel& cp, CrunchEncoder& e, SqueezeEncoder& q,
                            OutStream* out, InputCount& read) {
  CrunchParallelState& st = *cp.state;
  if (st.step != CrunchStep::PIECES) {
    static const uint8_t none = 0;
    encode_here(st, e, q, &none, 0, true, out);  // the end of the file starts nothing afresh
  } else {
    auto use = use_crunch_job(st, e, q, out);
    finish_pieces(*st.ring, st.pieces, use);
  }
  const int64_t length = st.ncr_length;
  join_counts(read, st.read);
  cp.state.reset();
  return length;
}

namespace {

struct NcrEncodeJob {
  PieceBytes input;  // bytes of the file, from a point where NCR starts afresh
  size_t length = 0;
  PieceRead read;
  bool torn = false, failed = false;  // as CrunchJob's
  PieceBytes ncr;  // their NCR stream
  size_t ncr_length = 0;
  uint16_t crc = 0;  // of the input, from 0
};

void run_ncr_encode_job(NcrEncodeJob& job, const void*) { checksum_and_encode(job); }

}  // namespace

struct NcrParallelState {
  std::unique_ptr<PieceRing<NcrEncodeJob>> ring;
  PieceFill<NcrEncodeJob> pieces;
  int64_t written = 0;
  InputCount read;
  NcrParallelState(int threads, WorkerPool* workers)
      : ring(make_ring<NcrEncodeJob>(threads, workers, run_ncr_encode_job, nullptr)) {}
};

NcrParallel::NcrParallel() = default;
NcrParallel::~NcrParallel() = default;

void ncr_parallel_start(NcrParallel& np, int threads, int64_t input_size, int64_t min_input) {
  np.threads = input_size >= min_input && threads > 1 ? threads : 1;
  np.state = np.threads > 1 ? std::make_unique<NcrParallelState>(np.threads, np.workers) : nullptr;
}

namespace {

auto use_ncr_encode_job(NcrParallelState& st, OutStream& out) {
  return [&st, &out](NcrEncodeJob& job) {
    if (!piece_usable(st.read, job)) return;
    write_block(out, job.ncr.data(), job.ncr_length);
    st.written += static_cast<int64_t>(job.ncr_length);
    count_piece(st.read, job.crc, job.length);
  };
}

}  // namespace

void ncr_parallel_write(NcrParallel& np, const uint8_t* p, size_t n, OutStream& out) {
  auto use = use_ncr_encode_job(*np.state, out);
  feed_pieces(*np.state->ring, np.state->pieces, p, n, use);
}

void ncr_parallel_write_from(NcrParallel& np, InStream& in, OutStream& out,
                             void (*on_block)(void* context, size_t n), void* context) {
  auto use = use_ncr_encode_job(*np.state, out);
  feed_pieces_from(*np.state->ring, np.state->pieces, in, use, [&](size_t n) {
    if (on_block) on_block(context, n);
  });
}

int64_t ncr_parallel_end(NcrParallel& np, OutStream& out, InputCount& read) {
  auto use = use_ncr_encode_job(*np.state, out);
  finish_pieces(*np.state->ring, np.state->pieces, use);
  const int64_t written = np.state->written;
  join_counts(read, np.state->read);
  np.state.reset();
  return written;
}

namespace {

struct SqueezeJob {
  PieceBytes input;  // bytes of the file, from a point where NCR starts afresh
  size_t length = 0;
  PieceRead read;
  bool torn = false, failed = false;  // as CrunchJob's
  PieceBytes ncr;    // their NCR stream
  size_t ncr_length = 0;
  PieceBytes coded;  // its codes from bit 0: `made` whole bytes, then `tail`
  size_t made = 0;
  SqueezeBits tail;
  uint16_t crc = 0;  // of the input, from 0
};

void run_squeeze_job(SqueezeJob& job, const void* encoder) {
  const SqueezeEncoder& q = *static_cast<const SqueezeEncoder*>(encoder);
  checksum_and_encode(job);
  if (job.torn) return;
  make_room(job.coded, squeeze_code_room(job.ncr_length));
  job.tail = SqueezeBits{};
  job.made = squeeze_code_block(q, job.tail, job.ncr.data(), job.ncr_length, job.coded.data());
}

}  // namespace

int32_t squeeze_parallel_write(SqueezeEncoder& q, InStream& input, OutStream& archive,
                               InputCount& read, int threads, void (*on_block)(void*, size_t),
                               void* context, int64_t min_input, WorkerPool* workers) {
  if (threads <= 1 || in_size(input) < min_input)
    return squeeze_write_blocks(q, input, archive, read, on_block, context);
  int64_t count = write_tree(q, archive);
  SqueezeBits waiting;  // the last piece's bits short of a byte
  PieceBytes joined;
  auto use = [&](SqueezeJob& job) {
    if (!piece_usable(read, job)) return;
    count_piece(read, job.crc, job.length);
    make_room(joined, job.made + 8);
    const size_t n =
        squeeze_join_piece(waiting, job.coded.data(), job.made, job.tail, joined.data());
    write_block(archive, joined.data(), n);
    count += static_cast<int64_t>(n);
  };
  {
    const auto ring = make_ring<SqueezeJob>(threads, workers, run_squeeze_job, &q);
    PieceFill<SqueezeJob> pieces;
    feed_pieces_from(*ring, pieces, input, use, [&](size_t n) {
      if (on_block) on_block(context, n);
    });
    finish_pieces(*ring, pieces, use);
  }
  uint8_t end[8];
  const size_t n = squeeze_code_end(q, waiting, end);
  write_block(archive, end, n);
  count += static_cast<int64_t>(n);
  return static_cast<int32_t>(count);
}

bool uncrunch_parallel(UncrunchDecoder& d, InStream& in, uint32_t& packed_left, NcrDecoder* ncr,
                       UnpackOutput& output, int threads, int64_t min_packed, WorkerPool* workers) {
  if (threads <= 1 || packed_left < min_packed)
    return uncrunch_blocks(d, in, packed_left, ncr, output);
  bool full = false;
  if (!uncrunch_blocks_until_full(d, in, packed_left, ncr, output, full)) return false;
  if (!full) return true;  // the codes ended first
  const auto strings = std::make_unique<UncrunchStrings>();
  if (!uncrunch_strings_build(d.table, *strings))  // damaged: as one thread decodes it
    return uncrunch_blocks(d, in, packed_left, ncr, output);
  auto sink = [&](const uint8_t* p, size_t n) {
    if (ncr)
      ncr_decode_block(*ncr, p, n, output);
    else
      unpack_emit(output, p, n);
  };
  // The decoder left as the one-thread decoder leaves it: the last code and the first byte
  // of its string, and the nibble held after a last code alone in two bytes. Every piece
  // but the last holds whole pairs; a last single byte is no code.
  auto note_last_code = [&](const UncrunchJob& job) {
    const uint8_t* p = job.input.data();
    const size_t n = job.length, r = n % 3;
    int code;
    if (r == 2) {
      code = (p[n - 2] << 4) | (p[n - 1] >> 4);
      d.reader.half = static_cast<int16_t>(p[n - 1] & 0xF);
    } else if (n >= 3 + r) {
      code = ((p[n - r - 2] & 0xF) << 8) | p[n - r - 1];
      d.reader.half = -1;
    } else {
      return;
    }
    d.old_code = static_cast<int16_t>(code);
    d.final_char = strings->bytes[strings->offset[code]];
  };
  // A piece's output in order, then what did not fit it.
  auto use = [&](UncrunchJob& job) {
    note_last_code(job);
    if (ncr)
      ncr_piece_join(*ncr, job.output.data(), job.made, job.ncr, output);
    else
      unpack_emit(output, job.output.data(), job.made);
    while (job.taken < job.length) {
      decode_some(*strings, job, job.taken);
      sink(job.output.data(), job.made);
    }
  };
  const UncrunchWork work{strings.get(), ncr != nullptr};
  const auto lent_or_own = make_ring<UncrunchJob>(threads, workers, run_uncrunch_job, &work);
  PieceRing<UncrunchJob>& ring = *lent_or_own;
  for (bool ended = false; !ended;) {
    UncrunchJob& job = ring.fill(use);
    make_room(job.input, UNCRUNCH_PIECE_PACKED);
    job.length = read_packed(in, packed_left, job.input.data(), UNCRUNCH_PIECE_PACKED, ended);
    if (job.length > 0) ring.submit();
    ring.take_done(use);
  }
  ring.finish(use);
  return true;
}

namespace {

struct NcrJob {
  PieceBytes input;
  size_t length = 0;
  PieceRead read;  // the piece's packed bytes, when the job reads them itself
  int64_t read_from = 0;  // and where they were, how many: a short read is done again
  size_t asked = 0;
  NcrPiece piece;
};

void run_ncr_job(NcrJob& job, const void*) {
  read_own_piece(job);
  ncr_piece_decode(job.input.data(), job.length, job.piece, NCR_PIECE_ROOM);
}

// Packed bytes per piece of a packed (NCR) body. NCR decodes at some GB/s, so a piece's
// hand-over (a wake-up and a wait in order) weighs: `zul t` of a 500 MiB packed entry took
// 0.30 s with pieces of 256 KiB and 0.22 s with 1 MiB. In flight: threads + 2 pieces of
// 1 MiB and their output (NCR_PIECE_ROOM), 85 MiB at 15 threads.
constexpr size_t NCR_PIECE_PACKED = 1024 * 1024;

}  // namespace

void ncr_parallel(InStream& in, uint32_t& packed_left, NcrDecoder& ncr, UnpackOutput& output,
                  int threads, int64_t min_packed, WorkerPool* workers) {
  if (threads <= 1 || packed_left < min_packed) {
    for_each_packed_span(in, packed_left,
                         [&](const uint8_t* p, size_t n) { ncr_decode_block(ncr, p, n, output); });
    return;
  }
  // A piece its job read short is read again here, in order, and decoded again: its output
  // is never taken. Short once more is the end of a file cut meanwhile (output that fails
  // its checksum); a failed read marks the stream, and nothing more of the body goes out.
  auto use = [&](NcrJob& job) {
    if (job.length < job.asked && !in.error) {
      bool failed = false;
      job.length += read_at(in, job.read_from + static_cast<int64_t>(job.length),
                            job.input.data() + job.length, job.asked - job.length, &failed);
      if (failed) in.error = true;
      ncr_piece_decode(job.input.data(), job.length, job.piece, NCR_PIECE_ROOM);
    }
    if (in.error) return;
    ncr_piece_join(ncr, job.input.data(), job.length, job.piece, output);
  };
  const auto lent_or_own = make_ring<NcrJob>(threads, workers, run_ncr_job, nullptr);
  PieceRing<NcrJob>& ring = *lent_or_own;
  // A body the file holds whole is read by the jobs, each its own piece at its place: the
  // reading was most of this thread's time (a 500 MiB entry: 0.1 s of copying). The stream
  // then moves past the body, where the one-thread loop leaves it. A body the file ends
  // inside is read here, as the one-thread loop reads it, whose charges for the missing
  // bytes it shares; a file cut while the jobs read gives short pieces, and so output
  // that fails its checksum.
  const int64_t body_at = in_tell(in);
  if (body_at + static_cast<int64_t>(packed_left) <= in_size(in)) {
    int64_t at = body_at;
    while (packed_left > 0) {
      NcrJob& job = ring.fill(use);
      make_room(job.input, NCR_PIECE_PACKED);
      const size_t want = packed_left < NCR_PIECE_PACKED ? packed_left : NCR_PIECE_PACKED;
      job.read = PieceRead{&in, at, want};
      job.read_from = at;
      job.asked = want;
      job.length = 0;
      packed_left -= static_cast<uint32_t>(want);
      at += static_cast<int64_t>(want);
      ring.submit();
      ring.take_done(use);
    }
    ring.finish(use);
    in_seek(in, at);
    return;
  }
  for (bool ended = false; !ended;) {
    NcrJob& job = ring.fill(use);
    make_room(job.input, NCR_PIECE_PACKED);
    job.asked = 0;  // read here, as far as the file goes
    job.length = read_packed(in, packed_left, job.input.data(), NCR_PIECE_PACKED, ended);
    if (job.length > 0) ring.submit();
    ring.take_done(use);
  }
  ring.finish(use);
}
