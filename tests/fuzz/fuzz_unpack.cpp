// unpack_entry over arbitrary bytes. The input is read as a run of entries from one stream:
// a control byte (method in its low nibble: 0 to 8 as they stand, 9 to 15 as the byte taken
// as a signed method; bit 4 makes the packed size negative), a 16-bit little-endian packed
// size, then the packed bytes, which the decoder reads as far as it will (a damaged entry
// can read into the next one). Output goes nowhere.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/entry_header.h"
#include "codec/unpack.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_reset();
  InStream in;
  open_memory_in(in, data, size);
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
    current_method = static_cast<int8_t>(method <= 8 ? method : c);
    h.crc = static_cast<uint16_t>(lo * 0x101);
    if (FUZZ_GUARDED(unpack_entry(in, nullptr, h)) != 0) break;
  }
  return 0;
}
