// Checksums of entries as a reader of the whole archive finds them: unpacked one after the
// other by one Unpacker, so that the state an entry leaves (NCR's repeat byte, squeeze tree
// nodes) carries into the next.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/unpack.h"
#include "support/test_util.h"

// Sets each entry's crc and unpacked_size from its body so unpacked. Returns the name of the
// first entry whose decoder did not stop at the end of its body ("" when none).
inline std::string checksum_in_archive_order(std::vector<EntrySpec>& entries) {
  std::string short_read;
  auto u = make_unpacker();
  for (EntrySpec& e : entries) {
    InStream in;
    open_memory_in(in, e.body.data(), e.body.size());
    Bytes out;
    OutStream o;
    open_memory_out(o, out);
    EntryHeader h;
    h.method = static_cast<int8_t>(e.method);
    h.packed_size = static_cast<int32_t>(e.body.size());
    unpack_body(*u, in, &o, h, e.method);
    close_out(o);
    if (short_read.empty() && in_tell(in) != static_cast<int64_t>(e.body.size()))
      short_read = e.name;
    e.crc = crc_of(out);
    e.unpacked_size = static_cast<int32_t>(out.size());
  }
  return short_read;
}
