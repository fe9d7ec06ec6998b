#include "codec/unpack.h"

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

}  // namespace

int unpack_entry(InStream& in, OutStream* out, const EntryHeader& h) {
  unpack_crc = 0;
  packed_left = h.packed_size > 0 ? static_cast<uint32_t>(h.packed_size) : 0;
  switch (current_method) {
    case METHOD_OLD_STORED:
    case METHOD_STORED: unpack_stored(in, out); break;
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
