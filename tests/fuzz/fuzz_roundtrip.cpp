// Encoders against decoders on arbitrary input: NCR packing, crunching of the NCR stream
// and crunching without it must give back the input exactly, with a matching checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/crunch.h"
#include "codec/ncr.h"
#include "archive/unpack.h"
#include "support/codec_data.h"

namespace {
Bytes unpack_whole(Unpacker& u, int method, const Bytes& body, const Bytes& want) {
  InStream in;
  open_memory_in(in, body.data(), body.size());
  EntryHeader h;
  std::strcpy(h.name, "FUZZ.DAT");
  h.packed_size = static_cast<int32_t>(body.size());
  h.crc = crc16_block(0, want.data(), want.size());
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  UnpackStatus r = unpack_body(u, in, &out, h, method);
  close_out(out);
  if (r != UnpackStatus::OK || in_tell(in) != static_cast<int64_t>(body.size())) std::abort();
  return sink;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto u = make_unpacker();
  crunch_encoder.finish_code = 0;  // an empty input writes the held code: the same each run
  Bytes input(data, data + size);
  Bytes ncr = ncr_encode(input);
  if (unpack_whole(*u, 3, ncr, input) != input) std::abort();
  if (!input.empty()) {
    if (unpack_whole(*u, 6, crunch_encode(ncr), input) != input) std::abort();
    if (unpack_whole(*u, 5, crunch_encode(input), input) != input) std::abort();
  }
  return 0;
}
