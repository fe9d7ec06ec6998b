// unpack_entry built from the byte routines alone (get_packed_byte, ncr_put_byte,
// unsqueeze_next, uncrunch_next, put_unpacked_byte), one value at a time: the reference
// the block chains of unpack_entry are compared against. Also a record of everything an
// entry's unpacking leaves behind, for comparing two runs. Header only: the fuzz targets
// use it too.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/entry_header.h"
#include "codec/crunch.h"
#include "codec/lzw.h"
#include "codec/ncr.h"
#include "codec/unpack.h"
#include "codec/unsqueeze.h"
#include "driver/fatal.h"
#include "support/reference/crunch.h"
#include "support/reference/ncr.h"

// Decodes one entry from the stream a value at a time and keeps the state it leaves, so that two
// decoders can be compared. Values go straight to put_unpacked_byte or first through ncr_put_byte,
// depending on current_method, which the caller must set since it is not taken from the header.
// The result is 0 when unpack_crc matches the header, 1 on a mismatch or an unknown method. The
// decoders are shared globals, so unpack_trace must run before another entry is unpacked.
inline int unpack_entry_bytewise(InStream& in, OutStream* out, const EntryHeader& h) {
  unpack_crc = 0;
  // A negative size counts as empty; cast directly, -1 would become 4294967295 bytes left.
  packed_left = h.packed_size > 0 ? static_cast<uint32_t>(h.packed_size) : 0;
  ncr_decoder_reset(ncr_decoder);
  switch (current_method) {
    case METHOD_OLD_STORED:
    case METHOD_STORED:
      // Zero is ordinary data; only a negative value ends the loop.
      for (int v; (v = get_packed_byte(in)) >= 0;) put_unpacked_byte(v, out);
      break;
    case METHOD_PACKED:
      for (int v; (v = get_packed_byte(in)) >= 0;) ncr_put_byte(ncr_decoder, v, out);
      break;
    case METHOD_SQUEEZED:
      unsqueeze_start(in);
      for (int v; (v = unsqueeze_next(in)) >= 0;) ncr_put_byte(ncr_decoder, v, out);
      break;
    case METHOD_CRUNCHED_PLAIN:
      uncrunch_start(uncrunch_decoder, false);
      for (int v; (v = uncrunch_next(uncrunch_decoder, in)) >= 0;) put_unpacked_byte(v, out);
      break;
    case METHOD_CRUNCHED:
    case METHOD_CRUNCHED_MULT:
      uncrunch_start(uncrunch_decoder, current_method == METHOD_CRUNCHED_MULT);
      for (int v; (v = uncrunch_next(uncrunch_decoder, in)) >= 0;) ncr_put_byte(ncr_decoder, v, out);
      break;
    default:
      warning("I don't know how to unpack file %s\n", h.name);
      warning("I think you need a newer version of ZUL\n");
      // Moves past the body although nothing was decoded from it.
      in_skip(in, body_length(h));
      return 1;
  }
  if (h.crc == unpack_crc) return 0;
  // A mismatch does not discard the output; a null `out` has nothing to flush.
  if (out) out_flush(*out);
  warning("WARNING: File %s fails CRC check\n", h.name);
  return 1;
}

// What unpacking one entry leaves behind, besides the output bytes.
struct UnpackTrace {
  int result = 0;
  uint16_t crc = 0;
  uint32_t packed_left = 0;
  int64_t position = 0;
  bool pushed = false;
  uint16_t ncr_state = 0, repeat_byte = 0;
  int16_t old_code = 0;
  uint16_t final_char = 0;
  bool first_code = false;
  int16_t stack_depth = 0, read_half = 0;
  uint16_t additions_left = 0;
  uint32_t bit_buffer = 0;
  int bit_count = 0;
  bool ended = false;
  uint32_t table_hash = 0;  // of every slot's fields

  // Compares all fields, so a new one joins the comparison by itself but must also be filled in
  // unpack_trace.
  bool operator==(const UnpackTrace&) const = default;
};

inline UnpackTrace unpack_trace(int result, const InStream& in) {
  UnpackTrace t;
  t.result = result;
  t.crc = unpack_crc;
  t.packed_left = packed_left;
  t.position = in_tell(in);
  t.pushed = in.pushed;
  t.ncr_state = ncr_decoder.state;
  t.repeat_byte = ncr_decoder.repeat_byte;
  const UncrunchDecoder& d = uncrunch_decoder;
  t.old_code = d.old_code;
  t.final_char = d.final_char;
  t.first_code = d.first_code;
  t.stack_depth = d.stack_depth;
  t.read_half = d.reader.half;
  t.additions_left = d.table.additions_left;
  const UnsqueezeDecoder& u = unsqueeze_decoder;
  t.bit_buffer = u.bit_buffer;
  t.bit_count = u.bit_count;
  t.ended = u.ended;
  // FNV-1a's starting value and prime, applied to whole 32-bit values rather than bytes. The
  // result depends on slot order.
  uint32_t hash = 2166136261u;
  for (const LzwSlot& s : d.table.slots) {
    // The mask keeps the low 16 bits, so a predecessor of -1 enters the hash as 65535.
    for (uint32_t v : {uint32_t{s.used}, uint32_t{s.next}, static_cast<uint32_t>(s.predecessor) & 0xFFFF,
                       uint32_t{s.follower}})
      hash = (hash ^ v) * 16777619u;
  }
  t.table_hash = hash;
  return t;
}
