#include "archive/unsqueeze_parallel.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "codec/unsqueeze_split.h"
#include "host/memory.h"

namespace {

// Symbol starts a piece records from its first bit: where the decoding in order may meet it.
// Codes meet within a few symbols; a piece met nowhere in these is decoded in order.
constexpr size_t PIECE_STARTS = 1024;
constexpr size_t NCR_PIECE_STEP = 16 * 1024;  // symbols per call while the output is watched
// Where a worker's NCR decoding may start, sought this far into a piece's symbols.
constexpr size_t NCR_START_SEARCH = 64;

// One piece of the code bytes, through both stages: its symbols decoded from its first bit
// (a worker), joined in order (the calling thread), their NCR decoding from a point where it
// needs nothing before (a worker), and that merged in order (the calling thread). Its
// buffers are made once and used again by the pieces after it: fresh memory costs a page
// fault per 4 KiB when first written (with zeroing, half the time of a 43 MB entry).
struct Piece {
  uint64_t base = 0;  // its first code byte, counted from the first
  // Mapped pages (host/memory.h): they go back when the entry is done, not into holes.
  Pages bytes;  // its bytes and what its last codes may take, then the pad
  size_t n = 0;       // bytes read (without the pad)
  uint64_t stop = 0;  // bits from its start before which its symbols start
  bool last = false;  // it holds every code byte left (or the file's end)
  Pages symbols;  // its own decoding from its first bit: one per bit at most (mostly unwritten)
  uint64_t starts[PIECE_STARTS];
  UnsqueezeRun run;
  std::unique_ptr<Done> decoded;
  // Its symbols in order, as the join found them: a few decoded one by one where the piece
  // before ended, then symbols[span_at .. span_at + span_length).
  std::vector<uint8_t> steps;
  size_t span_at = 0, span_length = 0;
  // The worker's NCR decoding of span symbols [ncr_from, ncr_stop): the bytes (kept when the
  // entry has an output), their count and checksum, and the decoder's state after them.
  // ncr_from == span_length: none.
  size_t ncr_from = 0, ncr_stop = 0;
  std::vector<uint8_t> ncr_bytes;
  uint64_t ncr_length = 0;
  uint16_t ncr_crc = 0;
  std::unique_ptr<NcrDecoder> ncr;
  std::unique_ptr<Done> expanded;
};

// The first span symbol from which NCR decoding needs nothing before it: a plain literal
// after a byte other than 0x90 (such a byte ends an item, so the decoder then expects one,
// and the literal sets the byte a run repeats). `length` if none is found soon.
size_t ncr_start(const uint8_t* s, size_t length) {
  const size_t end = std::min(length, NCR_START_SEARCH);
  for (size_t i = 1; i < end; ++i)
    if (s[i - 1] != NCR_DLE && s[i] != NCR_DLE) return i;
  return length;
}

struct CountedOutput {
  std::vector<uint8_t>* keep;  // or none: only counted
  uint64_t length = 0;
};

bool take_output(void* context, const uint8_t* p, size_t n) {
  auto& c = *static_cast<CountedOutput*>(context);
  if (c.keep) c.keep->insert(c.keep->end(), p, p + n);
  c.length += n;
  return true;
}

// The worker's NCR stage: from a fresh decoder (the start needs nothing before it).
void expand(Piece& q, bool keep, size_t most_output) {
  const uint8_t* s = q.symbols.get() + q.span_at;
  NcrDecoder& d = *q.ncr;
  d.state = 0;
  ncr_decoder_reset(d);
  q.ncr_bytes.clear();
  CountedOutput counted{keep ? &q.ncr_bytes : nullptr};
  OutStream o;
  open_callback_out(o, take_output, &counted);
  UnpackOutput output{0, &o};
  size_t i = q.ncr_from;
  while (i < q.span_length && !(keep && static_cast<size_t>(out_tell(o)) >= most_output)) {
    const size_t n = std::min(NCR_PIECE_STEP, q.span_length - i);
    ncr_decode_block(d, s + i, n, output);
    i += n;
  }
  close_out(o);
  q.ncr_stop = i;
  q.ncr_length = counted.length;
  q.ncr_crc = output.crc;
}

// One large squeezed entry decoded in pieces: what the calling thread keeps of the pieces
// in either stage and of the stream in order.
struct PieceRun {
  Unpacker& u;
  InStream& in;
  OutStream* out;
  WorkerPool& pool;
  const UnsqueezeDecoder& tree;  // read by the workers, changed by no one meanwhile
  size_t piece;                  // code bytes a piece starts apart
  size_t room;                   // bytes a piece reads: its own and the margin after
  size_t most_output;
  int64_t code_start;  // where the codes begin in `in`
  uint64_t budget;     // the code bytes the entry has
  bool keep;           // the output is kept (not only counted)
  std::vector<std::unique_ptr<Piece>> spare{};
  std::deque<std::unique_ptr<Piece>> decoding{};   // symbols being decoded, not yet joined
  std::deque<std::unique_ptr<Piece>> expanding{};  // joined, NCR being decoded, not yet merged
  uint64_t next = 0;  // the code byte the next piece starts at
  bool all_read = false;
  uint64_t at = 0;        // the bit where the next symbol in order starts
  bool ended = false;     // the stream in order has ended (in the last piece joined)
  uint64_t consumed = 0;  // code bytes read, once it has ended
};

// Reads the next piece (into spare buffers when there are some) and hands it to a worker
// to decode its symbols from its first bit.
void read_piece(PieceRun& r) {
  std::unique_ptr<Piece> q;
  if (r.spare.empty()) {
    q = std::make_unique<Piece>();
    q->bytes = map_pages(r.room + UNSQUEEZE_RUN_PAD);
    q->symbols = map_pages(r.room * 8 + 1);
    q->ncr = std::make_unique<NcrDecoder>();
  } else {
    q = std::move(r.spare.back());
    r.spare.pop_back();
  }
  q->decoded = std::make_unique<Done>();
  q->expanded = std::make_unique<Done>();
  q->base = r.next;
  const uint64_t want = std::min<uint64_t>(r.room, r.budget - r.next);
  q->n = read_block(r.in, q->bytes.get(), want);
  q->last = q->n < want || r.next + want == r.budget;
  if (q->last) {
    q->stop = static_cast<uint64_t>(q->n) * 8;
    r.all_read = true;
  } else {
    q->stop = static_cast<uint64_t>(r.piece) * 8;
    r.next += r.piece;
    in_seek(r.in, r.code_start + static_cast<int64_t>(r.next));
  }
  Piece* p = q.get();
  const UnsqueezeDecoder* tree = &r.tree;
  submit_first(r.pool, [p, tree] {
    p->run = unsqueeze_run(*tree, p->bytes.get(), p->n, 0, p->stop, p->symbols.get(), p->starts,
                           PIECE_STARTS);
    mark_done(*p->decoded);
  });
  r.decoding.push_back(std::move(q));
}

void end_with(PieceRun& r, const Piece& q, const UnsqueezeRun& run) {
  r.ended = true;
  // A byte is read once one of its bits is used; running out, every byte there was.
  r.consumed = run.ran_out ? q.base + q.n : (q.base * 8 + run.end + 7) / 8;
}

// Piece q's symbols in order, from r.at: its steps and span.
void join(PieceRun& r, Piece& q) {
  wait_done(*q.decoded);
  const UnsqueezeRun& run = q.run;
  q.steps.clear();
  q.span_at = q.span_length = 0;
  uint64_t local = r.at - q.base * 8;
  for (;;) {
    if (local >= q.stop) break;  // no symbol in order starts in the rest of this piece
    const uint64_t* const s_end = q.starts + run.starts;
    const uint64_t* s = std::lower_bound(static_cast<const uint64_t*>(q.starts), s_end, local);
    if (s != s_end && *s == local) {  // in step with the piece's own decoding
      const size_t j = static_cast<size_t>(s - q.starts);
      q.span_at = j;
      q.span_length = run.count > j ? run.count - j : 0;
      if (run.ended) return end_with(r, q, run);
      local = run.end;
      break;
    }
    if (s == s_end) {  // no start left to meet: the rest of the piece in order
      const UnsqueezeRun rest = unsqueeze_run(r.tree, q.bytes.get(), q.n, local, q.stop,
                                              q.symbols.get(), nullptr, 0);
      q.span_at = 0;
      q.span_length = rest.count;
      if (rest.ended) return end_with(r, q, rest);
      local = rest.end;
      break;
    }
    uint8_t one[1];
    const UnsqueezeRun step =
        unsqueeze_run(r.tree, q.bytes.get(), q.n, local, local + 1, one, nullptr, 0);
    q.steps.insert(q.steps.end(), one, one + step.count);
    if (step.ended) return end_with(r, q, step);
    local = step.end;
  }
  r.at = q.base * 8 + local;
  if (q.last) {  // the codes go on past the bytes: the decoder runs out there
    r.ended = true;
    r.consumed = q.base + q.n;
  }
}

// Joins the first piece decoding and hands its NCR decoding, from where it needs nothing
// before, to a worker.
void join_next(PieceRun& r) {
  std::unique_ptr<Piece> q = std::move(r.decoding.front());
  r.decoding.pop_front();
  join(r, *q);
  q->ncr_from = ncr_start(q->symbols.get() + q->span_at, q->span_length);
  if (q->ncr_from < q->span_length) {
    Piece* p = q.get();
    const bool keep = r.keep;
    const size_t most_output = r.most_output;
    submit_first(r.pool, [p, keep, most_output] {
      expand(*p, keep, most_output);
      mark_done(*p->expanded);
    });
  }
  r.expanding.push_back(std::move(q));
}

// Piece q's NCR bytes in order: the symbols before the worker's start decoded here, then
// the worker's bytes taken, then what it left decoded here.
void merge(PieceRun& r, Piece& q) {
  Unpacker& u = r.u;
  auto emit = [&](const uint8_t* p, size_t n) { ncr_decode_block(u.ncr, p, n, u.output); };
  const uint8_t* s = q.symbols.get() + q.span_at;
  emit(q.steps.data(), q.steps.size());
  emit(s, q.ncr_from);
  if (q.ncr_from < q.span_length) {
    wait_done(*q.expanded);
    u.output.crc = crc16_combine(u.output.crc, q.ncr_crc, q.ncr_length);
    if (r.out && !q.ncr_bytes.empty()) write_block(*r.out, q.ncr_bytes.data(), q.ncr_bytes.size());
    u.ncr.state = q.ncr->state;
    u.ncr.repeat_byte = q.ncr->repeat_byte;
    u.ncr.literal_seen = true;  // the worker started at one
    emit(s + q.ncr_stop, q.span_length - q.ncr_stop);
  }
}

UnpackStatus unpack_in_pieces(Unpacker& u, InStream& in, OutStream* out, const EntryHeader& h,
                              WorkerPool& pool, int workers, size_t piece, size_t most_output) {
  u.output = UnpackOutput{0, out};
  u.packed_left = h.packed_size > 0 ? static_cast<uint32_t>(h.packed_size) : 0;
  ncr_decoder_reset(u.ncr);
  if (!unsqueeze_start(u.unsqueeze, in, u.packed_left)) return UnpackStatus::BAD_TREE;
  const int depth = unsqueeze_tree_depth(u.unsqueeze);
  if (depth < 0 || u.packed_left < 2 * piece) {
    unsqueeze_blocks(u.unsqueeze, in, u.packed_left, u.ncr, u.output);
    return h.crc == u.output.crc ? UnpackStatus::OK : UnpackStatus::BAD_CRC;
  }
  // A code that starts in a piece's last bit takes up to depth - 1 bits after the piece: at
  // most depth / 8 + 1 bytes.
  const size_t margin = static_cast<size_t>(depth) / 8 + 1;
  PieceRun r{u, in, out, pool, u.unsqueeze, piece, piece + margin, most_output, in_tell(in),
             u.packed_left, out != nullptr};
  // Pieces in either stage at once: enough to keep the workers busy while the calling thread
  // joins and writes, few enough to bound the memory (each holds its bytes, up to 8 symbols
  // per byte, and up to most_output bytes of output and one step's).
  const size_t most_ahead = squeeze_pieces_in_flight(workers);
  // Joins as soon as a piece is decoded, merges otherwise, and keeps most_ahead pieces in
  // flight. Once the stream has ended, the pieces joined are merged and the ones after it
  // are only waited for: they read the tree and their buffers until done.
  for (;;) {
    while (!r.ended && !r.all_read && r.decoding.size() + r.expanding.size() < most_ahead)
      read_piece(r);
    const bool can_join = !r.ended && !r.decoding.empty();
    if (can_join && (r.expanding.empty() || is_done(*r.decoding.front()->decoded))) {
      join_next(r);
    } else if (!r.expanding.empty()) {
      std::unique_ptr<Piece> q = std::move(r.expanding.front());
      r.expanding.pop_front();
      merge(r, *q);
      r.spare.push_back(std::move(q));
    } else {
      break;
    }
  }
  for (const auto& q : r.decoding) wait_done(*q->decoded);
  in_seek(in, r.code_start + static_cast<int64_t>(r.consumed));
  u.packed_left = static_cast<uint32_t>(r.budget - std::min<uint64_t>(r.consumed, r.budget));
  return h.crc == u.output.crc ? UnpackStatus::OK : UnpackStatus::BAD_CRC;
}

}  // namespace

size_t squeeze_pieces_in_flight(int workers) {
  return std::min(2 * static_cast<size_t>(std::max(workers, 1)) + 2, SQUEEZE_MOST_PIECES);
}

size_t squeeze_pieces_memory(const EntryHeader& h, int workers, bool keep_output, size_t piece,
                             size_t most_output) {
  const uint64_t packed = h.packed_size > 0 ? static_cast<uint64_t>(h.packed_size) : 0;
  if (packed < 2 * static_cast<uint64_t>(piece)) return 0;
  const uint64_t unpacked = h.unpacked_size > 0 ? static_cast<uint64_t>(h.unpacked_size) : 0;
  // Output per piece: its share of the declared output. The NCR symbols are about as many
  // (fewer where runs are folded, up to twice for a literal 0x90 each) and at most 8 a byte.
  const uint64_t output = unpacked * piece / packed;
  const uint64_t symbols = std::min<uint64_t>(output, 8 * static_cast<uint64_t>(piece));
  const uint64_t kept = keep_output ? std::min<uint64_t>(output, most_output + NCR_PIECE_STEP) : 0;
  const uint64_t one = piece + symbols + kept + sizeof(Piece) + sizeof(NcrDecoder);
  return static_cast<size_t>(one * squeeze_pieces_in_flight(workers));
}

UnpackStatus unpack_squeezed_parallel(Unpacker& u, InStream& in, OutStream* out,
                                      const EntryHeader& h, WorkerPool& pool, int workers,
                                      size_t piece, size_t most_output) {
  return unless_read_failed(in, unpack_in_pieces(u, in, out, h, pool, workers, piece, most_output));
}
