/*
 * Runs one entry's packed bytes through the decoders its method calls for, all ending in u.output,
 * whose checksum is compared with the header's once they return. unpack_decoded restarts the
 * per-entry state before it picks a chain; unpack_body then lets a read error on the input
 * override the status.
 */
#include "archive/unpack.h"

#include "archive/crunch_parallel.h"
#include "codec/packed_input.h"

namespace {

UnpackStatus unpack_decoded(Unpacker& u, InStream& in, OutStream* out, const EntryHeader& h,
                            int method) {
  u.output = UnpackOutput{0, out};
  // A negative size counts as an empty body: -5 gives 0, where the cast alone would give
  // 4294967291.
  u.packed_left = h.packed_size > 0 ? static_cast<uint32_t>(h.packed_size) : 0;
  ncr_decoder_reset(u.ncr);
  switch (method) {
    case METHOD_OLD_STORED:
    case METHOD_STORED:
      for_each_packed_span(in, u.packed_left, [&](const uint8_t* p, size_t n) { unpack_emit(u.output, p, n); });
      break;
    case METHOD_PACKED:
      if (u.threads > 1)
        ncr_parallel(in, u.packed_left, u.ncr, u.output, u.threads, NCR_PARALLEL_MIN_PACKED,
                     u.workers);
      else
        for_each_packed_span(in, u.packed_left,
                             [&](const uint8_t* p, size_t n) { ncr_decode_block(u.ncr, p, n, u.output); });
      break;
    case METHOD_SQUEEZED:
      if (!unsqueeze_start(u.unsqueeze, in, u.packed_left)) return UnpackStatus::BAD_TREE;
      unsqueeze_blocks(u.unsqueeze, in, u.packed_left, u.ncr, u.output);
      break;
    case METHOD_CRUNCHED_OLD:
    case METHOD_CRUNCHED:
    case METHOD_CRUNCHED_MULT:
      uncrunch_start(u.uncrunch, method == METHOD_CRUNCHED_MULT);
      // The null pointer leaves METHOD_CRUNCHED_OLD without the NCR stage that the other two
      // crunched methods go through.
      if (!uncrunch_parallel(u.uncrunch, in, u.packed_left,
                             method == METHOD_CRUNCHED_OLD ? nullptr : &u.ncr, u.output,
                             u.threads, UNCRUNCH_PARALLEL_MIN_PACKED, u.workers))
        return UnpackStatus::STACK_OVERFLOW;
      break;
    default:
      // No decoder has consumed any of the body here, so its full length is skipped.
      in_skip(in, body_length(h));
      return UnpackStatus::UNKNOWN_METHOD;
  }
  return h.crc == u.output.crc ? UnpackStatus::OK : UnpackStatus::BAD_CRC;
}

}  // namespace

UnpackStatus unpack_body(Unpacker& u, InStream& in, OutStream* out, const EntryHeader& h,
                         int method) {
  return unless_read_failed(in, unpack_decoded(u, in, out, h, method));
}
