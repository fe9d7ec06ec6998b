#include "archive/unsqueeze_parallel.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "codec/unsqueeze_split.h"

namespace {

// Symbol starts a piece records from its first bit: where the decoding in order may meet it.
// Codes meet within a few symbols; a piece met nowhere in these is decoded in order.
constexpr size_t PIECE_STARTS = 1024;

// A piece's buffers are made once and used again by the pieces after it: fresh memory costs
// a page fault per 4 KiB when first written (with zeroing, half the time of a 43 MB entry).
struct Piece {
  uint64_t base = 0;  // its first code byte, counted from the first
  std::unique_ptr<uint8_t[]> bytes;  // its bytes and what its last codes may take, then the pad
  size_t n = 0;       // bytes read (without the pad)
  uint64_t stop = 0;  // bits from its start before which its symbols start
  bool last = false;  // it holds every code byte left (or the file's end)
  std::unique_ptr<uint8_t[]> symbols;  // its own decoding from its first bit: one per bit at most
  uint64_t starts[PIECE_STARTS];
  UnsqueezeRun run;
  std::unique_ptr<Done> done;
};

}  // namespace

UnpackStatus unpack_squeezed_parallel(Unpacker& u, InStream& in, OutStream* out,
                                      const EntryHeader& h, WorkerPool& pool, int workers,
                                      size_t piece) {
  u.output = UnpackOutput{0, out};
  u.packed_left = h.packed_size > 0 ? static_cast<uint32_t>(h.packed_size) : 0;
  ncr_decoder_reset(u.ncr);
  if (!unsqueeze_start(u.unsqueeze, in, u.packed_left)) return UnpackStatus::bad_tree;
  const int depth = unsqueeze_tree_depth(u.unsqueeze);
  if (depth < 0 || u.packed_left < 2 * piece) {
    unsqueeze_blocks(u.unsqueeze, in, u.packed_left, u.ncr, u.output);
    return h.crc == u.output.crc ? UnpackStatus::ok : UnpackStatus::bad_crc;
  }
  // A code that starts in a piece's last bit takes up to depth - 1 bits after the piece: at
  // most depth / 8 + 1 bytes.
  const size_t margin = static_cast<size_t>(depth) / 8 + 1;
  const int64_t code_start = in_tell(in);
  const uint64_t budget = u.packed_left;
  const UnsqueezeDecoder& tree = u.unsqueeze;  // read by the workers, changed by no one meanwhile
  const size_t most_ahead = 2 * static_cast<size_t>(std::max(workers, 1)) + 2;
  const size_t room = piece + margin;
  std::vector<std::unique_ptr<Piece>> spare;
  std::deque<std::unique_ptr<Piece>> ahead;
  uint64_t next = 0;  // the code byte the next piece starts at
  bool all_read = false;

  auto read_piece = [&] {
    std::unique_ptr<Piece> q;
    if (spare.empty()) {
      q = std::make_unique<Piece>();
      q->bytes.reset(new uint8_t[room + UNSQUEEZE_RUN_PAD]);
      q->symbols.reset(new uint8_t[room * 8 + 1]);
    } else {
      q = std::move(spare.back());
      spare.pop_back();
    }
    q->done = std::make_unique<Done>();
    q->base = next;
    const uint64_t want = std::min<uint64_t>(room, budget - next);
    q->n = read_block(in, q->bytes.get(), want);
    q->last = q->n < want || next + want == budget;
    if (q->last) {
      q->stop = static_cast<uint64_t>(q->n) * 8;
      all_read = true;
    } else {
      q->stop = static_cast<uint64_t>(piece) * 8;
      next += piece;
      in_seek(in, code_start + static_cast<int64_t>(next));
    }
    Piece* p = q.get();
    submit_first(pool, [p, &tree] {
      p->run = unsqueeze_run(tree, p->bytes.get(), p->n, 0, p->stop, p->symbols.get(), p->starts,
                             PIECE_STARTS);
      mark_done(*p->done);
    });
    ahead.push_back(std::move(q));
  };

  uint64_t at = 0;         // the bit where the next symbol in order starts
  bool ended = false;
  uint64_t consumed = 0;   // code bytes read, once the stream has ended
  auto emit = [&](const uint8_t* p, size_t n) { ncr_decode_block(u.ncr, p, n, u.output); };
  // The stream in order ends with this run of piece q (a run from `from` on).
  auto end_with = [&](const Piece& q, const UnsqueezeRun& r) {
    ended = true;
    // A byte is read once one of its bits is used; running out, every byte there was.
    consumed = r.ran_out ? q.base + q.n : (q.base * 8 + r.end + 7) / 8;
  };
  // Piece q in order, from `at`.
  auto join = [&](const Piece& q) {
    wait_done(*q.done);
    const UnsqueezeRun& r = q.run;
    uint64_t local = at - q.base * 8;
    uint8_t one[1];
    for (;;) {
      if (local >= q.stop) break;  // no symbol in order starts in the rest of this piece
      const uint64_t* const s_end = q.starts + r.starts;
      const uint64_t* s = std::lower_bound(static_cast<const uint64_t*>(q.starts), s_end, local);
      if (s != s_end && *s == local) {  // in step with the piece's own decoding
        const size_t j = static_cast<size_t>(s - q.starts);
        if (j < r.count) emit(q.symbols.get() + j, r.count - j);
        if (r.ended) return end_with(q, r);
        local = r.end;
        break;
      }
      if (s == s_end) {  // no start left to meet: the rest of the piece in order
        const UnsqueezeRun rest = unsqueeze_run(tree, q.bytes.get(), q.n, local, q.stop,
                                                q.symbols.get(), nullptr, 0);
        emit(q.symbols.get(), rest.count);
        if (rest.ended) return end_with(q, rest);
        local = rest.end;
        break;
      }
      const UnsqueezeRun step = unsqueeze_run(tree, q.bytes.get(), q.n, local, local + 1, one, nullptr, 0);
      emit(one, step.count);
      if (step.ended) return end_with(q, step);
      local = step.end;
    }
    at = q.base * 8 + local;
    if (q.last) {  // the codes go on past the bytes: the decoder runs out there
      ended = true;
      consumed = q.base + q.n;
    }
  };

  while (!all_read && ahead.size() < most_ahead) read_piece();
  while (!ended && !ahead.empty()) {
    std::unique_ptr<Piece> q = std::move(ahead.front());
    ahead.pop_front();
    join(*q);
    spare.push_back(std::move(q));
    while (!all_read && ahead.size() < most_ahead) read_piece();
  }
  // They read the tree and their buffers until they are done.
  for (const auto& q : ahead) wait_done(*q->done);
  in_seek(in, code_start + static_cast<int64_t>(consumed));
  u.packed_left = static_cast<uint32_t>(budget - std::min<uint64_t>(consumed, budget));
  return h.crc == u.output.crc ? UnpackStatus::ok : UnpackStatus::bad_crc;
}
