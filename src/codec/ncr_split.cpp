#include "codec/ncr_split.h"

#include <cassert>

void ncr_piece_decode(const uint8_t* q, size_t n, NcrPiece& piece, size_t cap) {
  // The first point after a byte other than 0x90, then the first plain literal from there
  // (a byte other than 0x90 while an item is expected).
  size_t at = 1;
  while (at < n && q[at - 1] == NCR_DLE) ++at;
  bool counting = false;
  for (; at < n; ++at) {
    if (counting)
      counting = false;
    else if (q[at] == NCR_DLE)
      counting = true;
    else
      break;
  }
  piece.literal_at = at < n ? at : n;
  piece.stop = piece.literal_at;
  piece.bytes.clear();
  piece.crc = 0;
  if (piece.literal_at == n) return;
  if (!piece.decoder) piece.decoder = std::make_unique<NcrDecoder>();
  NcrDecoder& d = *piece.decoder;
  d.state = 0;
  d.repeat_byte = 0;  // set by the literal at literal_at before any run needs it
  UnpackOutput output;
  output.keep = &piece.bytes;
  while (piece.stop < n && piece.bytes.size() <= cap) {
    const size_t step = n - piece.stop < NCR_PIECE_STEP ? n - piece.stop : NCR_PIECE_STEP;
    ncr_decode_block(d, q + piece.stop, step, output);
    piece.stop += step;
  }
  piece.crc = output.crc;
  piece.state = d.state;
  piece.repeat_byte = d.repeat_byte;
}

void ncr_piece_join(NcrDecoder& d, const uint8_t* q, size_t n, const NcrPiece& piece,
                    UnpackOutput& output) {
  ncr_decode_block(d, q, piece.literal_at, output);
  if (piece.literal_at == n) return;
  assert(d.state == 0);  // after a byte other than 0x90 and whole items from there
  unpack_emit_checked(output, piece.bytes.data(), piece.bytes.size(), piece.crc);
  d.state = piece.state;
  d.repeat_byte = piece.repeat_byte;
  d.literal_seen = true;  // the piece began with one
  ncr_decode_block(d, q + piece.stop, n - piece.stop, output);
}
