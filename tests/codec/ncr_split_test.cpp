// NCR decoding in pieces joined in order: the bytes, checksum and decoder state of one pass.
#include "codec/ncr_split.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

struct Decoded {
  Bytes bytes;
  uint16_t crc = 0;
  uint16_t state = 0;
  uint16_t repeat_byte = 0;
  bool operator==(const Decoded&) const = default;
};

// q decoded by a decoder whose repeat byte is `repeat` at the start: whole (piece 0), or in
// pieces of `piece` bytes decoded apart (last first) with `cap`, then joined in order.
Decoded decode(const Bytes& q, size_t piece, size_t cap, uint16_t repeat) {
  auto d = std::make_unique<NcrDecoder>();
  d->repeat_byte = repeat;
  Decoded r;
  UnpackOutput output;
  output.keep = &r.bytes;
  if (piece == 0) {
    ncr_decode_block(*d, q.data(), q.size(), output);
  } else {
    static std::vector<NcrPiece> pieces;  // kept: each holds a decoder of its own
    pieces.resize(std::max(pieces.size(), (q.size() + piece - 1) / piece));
    const size_t count = (q.size() + piece - 1) / piece;
    for (size_t k = count; k-- > 0;)
      ncr_piece_decode(q.data() + k * piece, std::min(piece, q.size() - k * piece), pieces[k], cap);
    for (size_t k = 0; k < count; ++k)
      ncr_piece_join(*d, q.data() + k * piece, std::min(piece, q.size() - k * piece), pieces[k], output);
  }
  r.crc = output.crc;
  r.state = d->state;
  r.repeat_byte = d->repeat_byte;
  return r;
}

TEST(NcrSplit, PiecesDecodeAsOnePass) {
  // Streams of every shape: the encoder's, and arbitrary bytes (runs at the very start,
  // 90 90 pairs, runs of 0x90, a lone 0x90 at the end), with 0x90 made common.
  TestRng r(41);
  std::vector<Bytes> streams = {ncr_encode(runs_data(300000, 42)), ncr_encode(text_like(200000, 43)),
                                hex("90 05 41 90 00 90 90 90 90 42 90"), Bytes(5000, 0x90)};
  for (int k = 0; k < 20; ++k) {
    Bytes b(1000 + r.below(50000));
    for (auto& c : b) c = r.below(3) == 0 ? NCR_DLE : static_cast<uint8_t>(r.below(4) ? r.next() : 0x41);
    streams.push_back(b);
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    const Bytes& q = streams[i];
    for (uint16_t repeat : {uint16_t{0}, uint16_t{0x7A}}) {
      const Decoded one = decode(q, 0, 0, repeat);
      for (size_t piece : {size_t{4096}, size_t{100000}})
        for (size_t cap : {size_t{0}, size_t{1} << 20})
          ASSERT_TRUE(decode(q, piece, cap, repeat) == one)
              << "stream " << i << ", pieces of " << piece << ", cap " << cap;
      // Pieces of a byte or two, over the stream's start.
      const Bytes start(q.begin(), q.begin() + static_cast<long>(std::min<size_t>(q.size(), 6000)));
      const Decoded head = decode(start, 0, 0, repeat);
      for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}})
        ASSERT_TRUE(decode(start, piece, 0, repeat) == head) << "stream " << i << ", pieces of " << piece;
    }
  }
}

}  // namespace
