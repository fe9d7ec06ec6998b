// The header walk over an arbitrary archive in memory. The first byte chooses what is done
// with each entry: passed over with in_skip (as list does), or unpacked to nowhere (as test
// does). The rest is the archive. The header reader and the decoders return what they found,
// so every input comes back here.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "fuzz_support.h"

namespace {
void walk(Unpacker& u, ArchiveReader& r, bool unpack) {
  InStream& in = r.in;
  EntryHeader h;
  int64_t skipped = 0;
  for (int k = 0; k < 10000 && read_header(r, h, skipped) == HeaderStatus::ENTRY; ++k) {
    if (unpack)
      unpack_body(u, in, nullptr, h, h.method);
    else
      in_skip(in, body_length(h));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz_reset();
  auto u = make_unpacker();
  ArchiveReader r;
  open_memory_in(r.in, data + 1, size - 1);
  walk(*u, r, data[0] & 1);
  return 0;
}
