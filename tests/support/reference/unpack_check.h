// The differential check of unpack_body against the byte chains on arbitrary bytes, shared
// by the fuzz target fuzz_unpack and the replay of its regression inputs under ctest. The
// input is read as a run of entries from one stream: a control byte (method in its low
// nibble: 0 to 8 as they stand, 9 to 15 as the byte taken as a signed method; bit 4 makes
// the packed size negative; bit 5 unpacks to no output), a 16-bit little-endian packed size,
// then the packed bytes, which the decoder reads as far as it will (a damaged entry can read
// into the next one). The whole run goes once through unpack_body and once through
// unpack_body_bytewise, each with an Unpacker of its own; they must agree in output bytes,
// checksum, status, budget, stream position and decoder state. A damaged tree or string
// ends the run, as it ends the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "support/reference/unpack.h"

struct UnpackRun {
  std::vector<uint8_t> out;
  std::vector<UnpackTrace> traces;
  bool ended = false;
};

inline UnpackRun unpack_run(const uint8_t* data, size_t size, bool block) {
  UnpackRun r;
  auto u = make_unpacker();
  InStream in;
  open_memory_in(in, data, size);
  OutStream out;
  open_memory_out(out, r.out);
  for (int k = 0; k < 8; ++k) {
    int c = get_byte(in);
    int lo = get_byte(in);
    int hi = get_byte(in);
    if (hi < 0) break;
    EntryHeader h;
    std::strcpy(h.name, "FUZZ.DAT");
    h.packed_size = lo | hi << 8;
    if (c & 0x10) h.packed_size = -h.packed_size;
    int method = c & 0x0F;
    method = static_cast<int8_t>(method <= 8 ? method : c);
    h.crc = static_cast<uint16_t>(lo * 0x101);
    OutStream* o = (c & 0x20) ? nullptr : &out;
    UnpackStatus s = block ? unpack_body(*u, in, o, h, method) : unpack_body_bytewise(*u, in, o, h, method);
    r.traces.push_back(unpack_trace(s, *u, in));
    if (s == UnpackStatus::BAD_TREE || s == UnpackStatus::STACK_OVERFLOW) {
      r.ended = true;
      break;
    }
    if (s != UnpackStatus::OK) break;
  }
  close_out(out);
  return r;
}

inline std::string describe_trace(const char* tag, const UnpackTrace& t) {
  char s[400];
  std::snprintf(s, sizeof s,
               "%s: status %d crc %04X left %u pos %lld pushed %d ncr %u/%02X old %d final %u "
               "first %d depth %d half %d adds %u bits %X/%d ended %d table %08X",
               tag, t.status, t.crc, t.packed_left, static_cast<long long>(t.position), t.pushed,
               t.ncr_state, t.repeat_byte, t.old_code, t.final_char, t.first_code, t.stack_depth,
               t.read_half, t.additions_left, t.bit_buffer, t.bit_count, t.ended, t.table_hash);
  return s;
}


// Both chains over `data`; "" when they agree, else what differs.
inline std::string unpack_chains_differ(const uint8_t* data, size_t size) {
  UnpackRun block = unpack_run(data, size, true);
  UnpackRun bytes = unpack_run(data, size, false);
  if (block.ended != bytes.ended || block.out != bytes.out)
    return "ended " + std::to_string(block.ended) + "/" + std::to_string(bytes.ended) + ", " +
           std::to_string(block.out.size()) + "/" + std::to_string(bytes.out.size()) + " bytes out";
  // At the end of a run by damage only the status and what was written count (the block
  // chain may stand mid-block).
  size_t n = block.traces.size();
  if (n != bytes.traces.size()) return "entries " + std::to_string(n) + "/" + std::to_string(bytes.traces.size());
  for (size_t i = 0; i < n; ++i) {
    if (block.ended && i + 1 == n) {
      if (block.traces[i].status != bytes.traces[i].status || block.traces[i].crc != bytes.traces[i].crc)
        return describe_trace("block", block.traces[i]) + "\n" + describe_trace("bytes", bytes.traces[i]);
      continue;
    }
    if (!(block.traces[i] == bytes.traces[i]))
      return "after entry " + std::to_string(i) + ":\n" + describe_trace("block", block.traces[i]) + "\n" +
             describe_trace("bytes", bytes.traces[i]);
  }
  return "";
}
