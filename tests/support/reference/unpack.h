// unpack_body built from the byte routines alone (get_packed_byte, ncr_put_byte,
// unsqueeze_next, uncrunch_next, put_unpacked_byte), one value at a time: the reference the
// block chains of unpack_body are compared against. Also a record of everything an entry's
// unpacking leaves behind, for comparing two runs. Header only: the fuzz targets use it too.
#pragma once

#include <cstdint>

#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "codec/packed_input.h"
#include "support/reference/crunch.h"
#include "support/reference/ncr.h"
#include "support/reference/unsqueeze.h"

// The method picks one chain of byte routines, and every chain ends in put_unpacked_byte, which
// builds the checksum compared at the end. A null `out` drops the bytes but still checksums them,
// so the status doesn't depend on it.
inline UnpackStatus unpack_body_bytewise(Unpacker& u, InStream& in, OutStream* out,
                                         const EntryHeader& h, int method) {
  u.output = UnpackOutput{0, out};
  // A negative size counts as an empty body; cast directly, -1 would become a budget of 4294967295
  // bytes.
  u.packed_left = h.packed_size > 0 ? static_cast<uint32_t>(h.packed_size) : 0;
  // A reference, so what the readers use up shows in u.packed_left, which unpack_trace records
  // afterwards.
  uint32_t& left = u.packed_left;
  UnpackOutput& o = u.output;
  // An entry that ended right after an NCR_DLE leaves state 1, which would make the next entry's
  // first byte a run count.
  ncr_decoder_reset(u.ncr);
  switch (method) {
    case METHOD_OLD_STORED:
    case METHOD_STORED:
      for (int v; (v = get_packed_byte(in, left)) >= 0;) put_unpacked_byte(o, v);
      break;
    case METHOD_PACKED:
      for (int v; (v = get_packed_byte(in, left)) >= 0;) ncr_put_byte(u.ncr, v, o);
      break;
    case METHOD_SQUEEZED:
      if (!unsqueeze_start(u.unsqueeze, in, left)) return UnpackStatus::BAD_TREE;
      for (int v; (v = unsqueeze_next(u.unsqueeze, in, left)) >= 0;) ncr_put_byte(u.ncr, v, o);
      break;
    case METHOD_CRUNCHED_OLD:
    case METHOD_CRUNCHED:
    case METHOD_CRUNCHED_MULT: {
      uncrunch_start(u.uncrunch, method == METHOD_CRUNCHED_MULT);
      // Declared outside the loop because the value that ends it matters: -1 is the end of the
      // codes, UNCRUNCH_OVERFLOW (-2) a string too long for the stack.
      int v;
      while ((v = uncrunch_next(u.uncrunch, in, left)) >= 0) {
        if (method == METHOD_CRUNCHED_OLD)
          put_unpacked_byte(o, v);
        else
          ncr_put_byte(u.ncr, v, o);
      }
      if (v == UNCRUNCH_OVERFLOW) return UnpackStatus::STACK_OVERFLOW;
      break;
    }
    default:
      in_skip(in, body_length(h));
      return UnpackStatus::UNKNOWN_METHOD;
  }
  return h.crc == o.crc ? UnpackStatus::OK : UnpackStatus::BAD_CRC;
}

// What unpacking one entry leaves behind, besides the output bytes.
struct UnpackTrace {
  int status = 0;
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

  // Compares every field, so one added to the struct takes part without further code.
  bool operator==(const UnpackTrace&) const = default;
};

// Call it before the Unpacker takes its next entry, which resets the output and NCR state. The
// decoders are recorded whatever the method was, so state left from earlier entries is compared
// too.
inline UnpackTrace unpack_trace(UnpackStatus status, const Unpacker& u, const InStream& in) {
  UnpackTrace t;
  t.status = static_cast<int>(status);
  t.crc = u.output.crc;
  t.packed_left = u.packed_left;
  t.position = in_tell(in);
  t.pushed = in.pushed;
  t.ncr_state = u.ncr.state;
  t.repeat_byte = u.ncr.repeat_byte;
  const UncrunchDecoder& d = u.uncrunch;
  t.old_code = d.old_code;
  t.final_char = d.final_char;
  t.first_code = d.first_code;
  t.stack_depth = d.stack_depth;
  t.read_half = d.reader.half;
  t.additions_left = d.table.additions_left;
  const UnsqueezeDecoder& q = u.unsqueeze;
  t.bit_buffer = q.bit_buffer;
  t.bit_count = q.bit_count;
  t.ended = q.ended;
  uint32_t hash = 2166136261u;
  for (const LzwSlot& s : d.table.slots) {
    // The mask keeps 16 bits: a predecessor of -1 enters the hash as 65535, not 4294967295.
    for (uint32_t v : {uint32_t{s.used}, uint32_t{s.next}, static_cast<uint32_t>(s.predecessor) & 0xFFFF,
                       uint32_t{s.follower}})
      hash = (hash ^ v) * 16777619u;
  }
  t.table_hash = hash;
  return t;
}
