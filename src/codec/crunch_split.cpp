#include "codec/crunch_split.h"

#include <cstring>

void crunch_piece_parse(const CrunchEncoder& e, const uint8_t* p, size_t n, CrunchPiece& piece) {
  // At most one code per byte after the first.
  if (piece.codes.size() < n) make_room(piece.codes, n);
  std::memset(piece.counts, 0, sizeof piece.counts);
  ++piece.counts[p[0]];
  int prefix = p[0];  // the single byte's id
  piece.code_count = crunch_full_codes(e, p + 1, n - 1, prefix, piece.codes.data(), piece.counts);
  piece.open_id = static_cast<int16_t>(prefix);
}

void crunch_piece_pack(const CrunchEncoder& e, CrunchPiece& piece) {
  const size_t n = piece.code_count;
  if (piece.packed.size() < 3 * n / 2 + 2) make_room(piece.packed, 3 * n / 2 + 2);
  int16_t half = -1;
  piece.packed_size = crunch_pack_codes(piece.codes.data(), n, e.id_slot, half,
                                        piece.packed.data());
  if (half >= 0) piece.packed[piece.packed_size++] = static_cast<uint8_t>(half << 4);
}

namespace {

// Bytes [from, to) of the packed codes as they stand 4 bits later (from >= 1): byte i is
// the low half of packed byte i - 1, then the high half of byte i.
void put_shifted(const uint8_t* b, size_t from, size_t to, OutStream& out) {
  uint8_t stage[4096];
  while (from < to) {
    const size_t m = to - from < sizeof stage ? to - from : sizeof stage;
    const uint8_t* const q = b + from;
    for (size_t i = 0; i < m; ++i) stage[i] = static_cast<uint8_t>((q[i - 1] << 4) | (q[i] >> 4));
    write_block(out, stage, m);
    from += m;
  }
}

}  // namespace

// Code k starts at bit 12k of the packed stream: on byte 3k/2 when k is even, 4 bits into
// byte 3(k - 1)/2 + 1 when it is odd. The packed bytes go out as they are when the writer's
// held nibble and that start agree (both on a whole byte, or both a nibble in: the held
// nibble then fills the start's byte), and shifted by a nibble when they differ. A stream
// that ends 4 bits into a byte leaves that nibble held, as write_code does.
void crunch_put_piece(CodeWriter& w, OutStream* out, const CrunchPiece& piece, size_t rest) {
  const size_t n = piece.code_count;
  if (rest >= n) return;
  const uint8_t* const b = piece.packed.data();
  const bool code_odd = (rest & 1) != 0;  // code `rest` starts 4 bits into a byte
  const bool held = w.half >= 0;
  const size_t start = code_odd ? 3 * (rest - 1) / 2 + 1 : 3 * rest / 2;
  const size_t total = piece.packed_size;  // the stream's bytes, a last half byte included
  const bool last_half = (n & 1) != 0;     // that last byte holds only a nibble
  if (code_odd == held) {
    // The same alignment: byte for byte, the held nibble joined with the first half.
    size_t from = start;
    if (held) {
      put_code_byte(w, ((w.half << 4) & 0xF0) | (b[start] & 0xF), out);
      ++from;
    }
    // A last half byte stays held.
    const size_t to = last_half ? total - 1 : total;
    w.size += static_cast<uint32_t>(to - from);
    if (out) write_block(*out, b + from, to - from);
    w.half = last_half ? static_cast<int16_t>(b[total - 1] >> 4) : -1;
    return;
  }
  // Shifted by a nibble: when the writer holds a nibble, the codes start on a whole byte
  // and it goes first; else the codes start a nibble in, which begins a new byte.
  if (held) put_code_byte(w, ((w.half << 4) & 0xF0) | (b[start] >> 4), out);
  const size_t from = start + 1;  // the first shifted byte: halves of packed bytes start, start + 1
  // The shifted stream's bits run to the end of the packed bits (total bytes, less the low
  // half of a last half byte): whole shifted bytes up to that end, and a nibble left held
  // when that end falls 4 bits into one.
  const size_t bits_end = 8 * total - (last_half ? 4 : 0);  // in the packed stream
  // Shifted byte i covers packed bits [8i - 4, 8i + 4).
  const size_t whole_to = (bits_end + 4) / 8;  // shifted bytes that end by bits_end
  if (whole_to > from) {
    w.size += static_cast<uint32_t>(whole_to - from);
    if (out) put_shifted(b, from, whole_to, *out);
  }
  const bool nibble_left = (bits_end + 4) % 8 != 0;
  w.half = nibble_left ? static_cast<int16_t>(b[whole_to - 1] & 0xF) : -1;
}

void crunch_piece_join(const CrunchEncoder& e, const uint8_t* p, size_t n,
                       const CrunchPiece& piece, int prefix, CrunchJoin& join) {
  // The true parse gives at most one code per byte of the piece.
  if (join.head.size() < n) join.head.resize(n);
  uint16_t* const head = join.head.data();
  const CrunchMeet m = crunch_meet(e, p, n, piece.codes.data(), piece.code_count, prefix, head);
  join.head_count = m.head_count;
  if (m.met) {
    join.rest = m.rest;
    join.open_id = piece.open_id;
    return;
  }
  prefix = m.prefix;
  if (m.stop < n)
    join.head_count += crunch_full_codes(e, p + m.stop, n - m.stop, prefix, head + m.head_count,
                                         nullptr);
  join.rest = piece.code_count;
  join.open_id = static_cast<int16_t>(prefix);
}

bool lzw_string_lengths(const LzwTable& t, uint16_t* length) {
  // Each slot's chain is walked up to a slot already measured (or a single byte), then
  // measured on the way back. A chain that reaches a slot being walked loops.
  enum : uint8_t { UNKNOWN, WALKING, KNOWN };
  uint8_t state[LZW_TABLE_SIZE] = {};
  uint16_t chain[LZW_TABLE_SIZE];
  for (int start = 0; start < LZW_TABLE_SIZE; ++start) {
    int depth = 0;
    int q = start;
    uint32_t len = 0;
    for (;;) {
      if (state[q] == KNOWN) {
        len = length[q];
        break;
      }
      if (state[q] == WALKING) return false;
      const LzwSlot& slot = t.slots[q];
      if (!slot.used) return false;  // a full table has none
      state[q] = WALKING;
      chain[depth++] = static_cast<uint16_t>(q);
      if (slot.predecessor == NO_PREDECESSOR) break;
      q = static_cast<uint16_t>(slot.predecessor);
    }
    // chain[depth - 1] is the first slot not yet measured, `len` its predecessor's length.
    while (depth > 0) {
      const int r = chain[--depth];
      if (++len >= CHAR_STACK_SIZE) return false;
      length[r] = static_cast<uint16_t>(len);
      state[r] = KNOWN;
    }
  }
  return true;
}

bool uncrunch_strings_build(const LzwTable& t, UncrunchStrings& s) {
  if (!lzw_string_lengths(t, s.length)) return false;
  // Offsets in slot order; strings filled in order of length, so that a string's
  // predecessor (one byte shorter) is there to be copied.
  uint32_t total = 0;
  uint32_t by_length[CHAR_STACK_SIZE + 1] = {};
  for (int q = 0; q < LZW_TABLE_SIZE; ++q) {
    s.offset[q] = total;
    total += s.length[q];
    ++by_length[s.length[q]];
  }
  uint32_t first = 0;
  for (size_t len = 0; len <= CHAR_STACK_SIZE; ++len) {
    const uint32_t count = by_length[len];
    by_length[len] = first;
    first += count;
  }
  uint16_t order[LZW_TABLE_SIZE];
  for (int q = 0; q < LZW_TABLE_SIZE; ++q) order[by_length[s.length[q]]++] = static_cast<uint16_t>(q);
  s.bytes.assign(total + UNCRUNCH_PIECE_SPARE, 0);
  uint8_t* const b = s.bytes.data();
  for (int k = 0; k < LZW_TABLE_SIZE; ++k) {
    const int q = order[k];
    const LzwSlot& slot = t.slots[q];
    uint8_t* dst = b + s.offset[q];
    if (slot.predecessor != NO_PREDECESSOR) {
      const int r = static_cast<uint16_t>(slot.predecessor);
      std::memcpy(dst, b + s.offset[r], s.length[r]);
      dst += s.length[r];
    }
    *dst = slot.follower;
  }
  return true;
}

namespace {

// Copies len bytes 16 at a time: writes up to 15 bytes beyond len, reads as many beyond the
// source string (within bytes' spare).
inline void copy_string(uint8_t* dst, const uint8_t* src, size_t len) {
  for (size_t i = 0; i < len; i += 16) std::memcpy(dst + i, src + i, 16);
}

}  // namespace

size_t uncrunch_piece(const UncrunchStrings& s, const uint8_t* p, size_t n, uint8_t* out,
                      size_t room, size_t& taken) {
  const uint8_t* const b = s.bytes.data();
  const uint32_t* const offset = s.offset;
  const uint16_t* const length = s.length;
  size_t made = 0, i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t c0 = (static_cast<uint32_t>(p[i]) << 4) | (p[i + 1] >> 4);
    const uint32_t c1 = (static_cast<uint32_t>(p[i + 1] & 0xF) << 8) | p[i + 2];
    const size_t l0 = length[c0], l1 = length[c1];
    if (made + l0 + l1 > room) {
      taken = i;
      return made;
    }
    copy_string(out + made, b + offset[c0], l0);
    made += l0;
    copy_string(out + made, b + offset[c1], l1);
    made += l1;
  }
  if (n - i == 2) {  // one code in the last two bytes; its low nibble is padding
    const uint32_t c = (static_cast<uint32_t>(p[i]) << 4) | (p[i + 1] >> 4);
    if (made + length[c] > room) {
      taken = i;
      return made;
    }
    copy_string(out + made, b + offset[c], length[c]);
    made += length[c];
  }
  taken = n;
  return made;
}
