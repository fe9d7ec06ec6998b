#include "codec/lzw.h"

#include <cstring>

LzwSlot lzw_table[LZW_TABLE_SIZE];
bool lzw_multiplicative = false;
uint16_t additions_left = 0;
uint32_t crunched_size = 0;
int16_t read_half = -1;
int16_t write_half = -1;

void lzw_init(LzwHash hash) {
  lzw_multiplicative = hash == multiplicative_hash;
  std::memset(lzw_table, 0, sizeof lzw_table);
  for (int b = 0; b < 256; ++b) lzw_add(NO_PREDECESSOR, b);
  read_half = -1;
  write_half = -1;
}

// Called only while fewer than 4096 slots are in use, so the probe always ends.
int lzw_free_slot(int predecessor, int byte) {
  int h = lzw_hash(predecessor, byte);
  if (!lzw_table[h].used) return h;
  int e = lzw_chain_end(h);
  int i = (e + LZW_PROBE_STEP) & (LZW_TABLE_SIZE - 1);
  while (lzw_table[i].used) i = (i + 1) & (LZW_TABLE_SIZE - 1);
  lzw_table[e].next = static_cast<uint16_t>(i);
  return i;
}
