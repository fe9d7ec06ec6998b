#include "codec/unpack.h"

#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/unsqueeze.h"
#include "driver/fatal.h"

uint16_t unpack_crc = 0;
uint32_t packed_left = 0;

namespace {

// Stored entries move in blocks: checksum and write whole buffer spans.
void unpack_stored(InStream& in, OutStream* out) {
  while (packed_left > 0) {
    size_t have = in_available(in);
    if (have == 0) break;
    size_t take = have < packed_left ? have : packed_left;
    unpack_crc = crc16_block(unpack_crc, in.next, take);
    if (out) write_block(*out, in.next, take);
    in.next += take;
    packed_left -= static_cast<uint32_t>(take);
  }
}

void unpack_packed(InStream& in, OutStream* out) {
  for (int v; (v = get_packed_byte(in)) >= 0;) ncr_put_byte(v, out);
}

void unpack_squeezed(InStream& in, OutStream* out) {
  unsqueeze_start(in);
  for (int v; (v = unsqueeze_next(in)) >= 0;) ncr_put_byte(v, out);
}

void unpack_crunched(InStream& in, OutStream* out, bool multiplicative, bool ncr) {
  uncrunch_start(multiplicative);
  if (ncr) {
    for (int v; (v = uncrunch_next(in)) >= 0;) ncr_put_byte(v, out);
  } else {
    for (int v; (v = uncrunch_next(in)) >= 0;) put_unpacked_byte(v, out);
  }
}

}  // namespace

int unpack_entry(InStream& in, OutStream* out, const EntryHeader& h) {
  unpack_crc = 0;
  packed_left = h.packed_size > 0 ? static_cast<uint32_t>(h.packed_size) : 0;
  ncr_decoder_reset();
  switch (current_method) {
    case METHOD_OLD_STORED:
    case METHOD_STORED: unpack_stored(in, out); break;
    case METHOD_PACKED: unpack_packed(in, out); break;
    case METHOD_SQUEEZED: unpack_squeezed(in, out); break;
    case METHOD_CRUNCHED_PLAIN: unpack_crunched(in, out, false, false); break;
    case METHOD_CRUNCHED: unpack_crunched(in, out, false, true); break;
    case METHOD_CRUNCHED_MULT: unpack_crunched(in, out, true, true); break;
    default:
      warning("I don't know how to unpack file %s\n", h.name);
      warning("I think you need a newer version of ZUL\n");
      in_skip(in, body_length(h));
      return 1;
  }
  if (h.crc == unpack_crc) return 0;
  if (out) out_flush(*out);  // the warning follows the entry's bytes on a shared stream
  warning("WARNING: File %s fails CRC check\n", h.name);
  return 1;
}
