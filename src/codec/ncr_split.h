// Decoding an NCR stream in pieces that need not be taken in order.
//
// Where a piece starts, the decoder's state (a 0x90 waiting for its count) and the byte a
// run repeats are not known. After any byte other than 0x90 the state is known (expecting
// an item), and from the first plain literal after that point on, the repeat byte is set by
// the piece itself. So a piece decodes on its own from that literal (`literal_at`); the
// bytes before it, usually one or two, are decoded in order by the caller's decoder, which
// then takes the piece's state at its end.
//   NcrPiece piece;  ncr_piece_decode(q, n, piece, cap);          (any order, side by side)
//   ncr_piece_join(d, q, n, piece, output);                        (in order)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/ncr.h"
#include "codec/unpack_output.h"

struct NcrPiece {
  size_t literal_at = 0;  // where the piece's own decoding starts; n when it has none
  size_t stop = 0;        // and ends: n, or earlier once its output passed the cap
  std::vector<uint8_t> bytes;  // what q[literal_at .. stop) stands for
  uint16_t crc = 0;            // their Crc16, from 0
  uint16_t state = 0;          // the decoder after them
  uint16_t repeat_byte = 0;
  std::unique_ptr<NcrDecoder> decoder;  // the piece's own, made at first use
};

// Decodes what of q[0..n) can be decoded apart, stopping once its output has passed `cap`
// bytes (by at most NCR_PIECE_STEP * 128: a step of NCR bytes stands for at most 128 times
// as many).
constexpr size_t NCR_PIECE_STEP = 16 * 1024;
void ncr_piece_decode(const uint8_t* q, size_t n, NcrPiece& piece, size_t cap);

// The piece q[0..n) joined onto d and `output`, in order: its first bytes decoded by d, the
// piece's bytes with their checksum, d left as the piece leaves it, and what the piece did
// not decode decoded by d.
void ncr_piece_join(NcrDecoder& d, const uint8_t* q, size_t n, const NcrPiece& piece,
                    UnpackOutput& output);
