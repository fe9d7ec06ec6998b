// Encoders against decoders on arbitrary input: NCR packing, crunching of the NCR stream
// and crunching without it must give back the input exactly, with a matching checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/unpack.h"
#include "fuzz_support.h"
#include "support/codec_data.h"

namespace {
Bytes unpack_body(int method, const Bytes& body, const Bytes& want) {
  InStream in;
  open_memory_in(in, body.data(), body.size());
  EntryHeader h;
  std::strcpy(h.name, "FUZZ.DAT");
  h.packed_size = static_cast<int32_t>(body.size());
  h.crc = crc16_block(0, want.data(), want.size());
  current_method = static_cast<int8_t>(method);
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  int r = unpack_entry(in, &out, h);
  close_out(out);
  if (r != 0 || in_tell(in) != static_cast<int64_t>(body.size())) std::abort();
  return sink;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_reset();
  Bytes input(data, data + size);
  Bytes ncr = ncr_encode(input);
  if (unpack_body(3, ncr, input) != input) std::abort();
  if (!input.empty()) {
    if (unpack_body(6, crunch_encode(ncr), input) != input) std::abort();
    if (unpack_body(5, crunch_encode(input), input) != input) std::abort();
  }
  return 0;
}
