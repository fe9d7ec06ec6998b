// The packing pipeline on arbitrary input: pack_file must choose the smallest form, write
// exactly packed_size bytes, and the entry must unpack to the input with a matching
// checksum, whatever wins (stored, packed, squeezed or crunched without a work file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/pack.h"
#include "codec/unpack.h"
#include "driver/options.h"
#include "fuzz_support.h"
#include "support/codec_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_reset();
  options.note = false;
  temp_dir_set = true;
  temp_dir = "/nonexistent-zul-fuzz/";  // no work file: crunching is redone into the body
  Bytes input(data, data + size);
  InStream in;
  open_memory_in(in, input.data(), input.size());
  Bytes body;
  OutStream out;
  open_memory_out(out, body);
  EntryHeader h;
  std::strcpy(h.name, "FUZZ.DAT");
  pack_file(in, out, h);
  close_out(out);
  if (h.packed_size != static_cast<int32_t>(body.size())) std::abort();
  if (h.unpacked_size != static_cast<int32_t>(size)) std::abort();
  if (h.crc != crc16_block(0, input.data(), input.size())) std::abort();
  if (body.size() > size) std::abort();  // stored wins every tie, so nothing grows
  InStream back;
  open_memory_in(back, body.data(), body.size());
  Bytes unpacked;
  OutStream sink;
  open_memory_out(sink, unpacked);
  if (unpack_entry(back, &sink, h) != 0) std::abort();
  close_out(sink);
  if (unpacked != input) std::abort();
  return 0;
}
