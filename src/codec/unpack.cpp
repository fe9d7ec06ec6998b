/*
 * Unpacks one entry: the shared checksum, byte budget and NCR state are set up first, then the
 * block decoder chosen by current_method runs, and the checksum it leaves is compared with the
 * header's. The squeezed and crunched methods need their start call before their blocks call.
 */
#include "codec/unpack.h"

#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/unblock.h"
#include "codec/unsqueeze.h"
#include "driver/fatal.h"
#include "driver/names.h"

uint16_t unpack_crc = 0;
uint32_t packed_left = 0;
NcrDecoder ncr_decoder;
UncrunchDecoder uncrunch_decoder;

int unpack_entry(InStream& in, OutStream* out, const EntryHeader& h) {
  unpack_crc = 0;
  // A negative size cast directly would become a huge budget; as 0, get_packed_byte returns -1 at
  // once.
  packed_left = h.packed_size > 0 ? static_cast<uint32_t>(h.packed_size) : 0;
  ncr_decoder_reset(ncr_decoder);
  switch (current_method) {
    case METHOD_OLD_STORED:
    case METHOD_STORED: stored_unpack_blocks(in, out); break;
    case METHOD_PACKED: ncr_unpack_blocks(in, out); break;
    case METHOD_SQUEEZED:
      unsqueeze_start(in);
      unsqueeze_blocks(in, out);
      break;
    case METHOD_CRUNCHED_PLAIN:
      // Differs from METHOD_CRUNCHED only in the last flag below: false sends the bytes straight
      // to the checksum and output, bypassing NCR.
      uncrunch_start(uncrunch_decoder, false);
      uncrunch_blocks(in, out, false);
      break;
    case METHOD_CRUNCHED:
      uncrunch_start(uncrunch_decoder, false);
      uncrunch_blocks(in, out, true);
      break;
    case METHOD_CRUNCHED_MULT:
      uncrunch_start(uncrunch_decoder, true);
      uncrunch_blocks(in, out, true);
      break;
    default:
      warning("I don't know how to unpack file %s\n", printable_name(h.name).c_str());
      warning("I think you need a newer version of ZUL\n");
      in_skip(in, body_length(h));
      return 1;
  }
  if (h.crc == unpack_crc) return 0;
  if (out) out_flush(*out);  // the warning follows the entry's bytes on a shared stream
  warning("WARNING: File %s fails CRC check\n", printable_name(h.name).c_str());
  return 1;
}
