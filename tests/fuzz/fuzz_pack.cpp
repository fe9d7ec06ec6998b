// The packing pipeline on arbitrary input: pack_file must choose the smallest form, write
// exactly packed_size bytes, and the entry must unpack to the input with a matching
// checksum, whatever wins (stored, packed, squeezed or crunched without a work file). The
// crunching measured must be the stream the string table itself defines (lzw_lookup for
// every byte, no side index): its size whatever wins, its bytes when crunching wins; packed
// again without that measurement (the crunch may then stop early), the entry is the same.
// Inputs of 64 KiB and more fill the table and run on with it full: run.sh seeds them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/pack.h"
#include "archive/unpack.h"
#include "fuzz_support.h"
#include "support/codec_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_reset();
  Bytes input(data, data + size);
  InStream in;
  open_memory_in(in, input.data(), input.size());
  Bytes body;
  OutStream out;
  open_memory_out(out, body);
  EntryHeader h;
  std::strcpy(h.name, "FUZZ.DAT");
  int64_t measured = -1;  // the crunched size the choice was made with
  PackSeam seam;
  seam.crunched_measured = &measured;
  static const auto packer = make_packer();  // one for every input, as add keeps one
  PackSettings settings;  // no notes
  settings.work_file = "/nonexistent-zul-fuzz/$ZULTEMP.CRN";  // no work file: crunching is redone
  const PackResult r = pack_file(*packer, in, out, settings, &seam);
  close_out(out);
  apply_pack_result(h, r);
  if (!r.consistent) std::abort();  // a memory stream does not change
  const Bytes crunched = crunch_by_table(ncr_encode(input));
  if (measured != static_cast<int64_t>(crunched.size())) std::abort();
  if (r.method == METHOD_CRUNCHED && body != crunched) std::abort();
  if (h.packed_size != static_cast<int32_t>(body.size())) std::abort();
  if (h.unpacked_size != static_cast<int32_t>(size)) std::abort();
  if (h.crc != crc16_block(0, input.data(), input.size())) std::abort();
  if (body.size() > size) std::abort();  // stored wins every tie, so nothing grows
  InStream back;
  open_memory_in(back, body.data(), body.size());
  Bytes unpacked;
  OutStream sink;
  open_memory_out(sink, unpacked);
  auto u = make_unpacker();
  if (unpack_body(*u, back, &sink, h, r.method) != UnpackStatus::OK) std::abort();
  close_out(sink);
  if (unpacked != input) std::abort();
  // Without the measurement the analysis may stop crunching once it cannot win: the entry
  // must be the same.
  Bytes fast_body;
  InStream again;
  open_memory_in(again, input.data(), input.size());
  OutStream fast_out;
  open_memory_out(fast_out, fast_body);
  PackSeam fast_seam;
  fast_seam.crunch_stop_step = 1 + size % 4096;  // weighed at many different points
  const PackResult f = pack_file(*packer, again, fast_out, settings, &fast_seam);
  close_out(fast_out);
  if (f.method != r.method || f.packed_size != r.packed_size || f.crc != r.crc) std::abort();
  if (fast_body != body) std::abort();
  return 0;
}
