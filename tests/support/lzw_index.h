// Tests that write an LzwTable's slots directly (to set up chains and taken slots) rebuild
// the side index lzw_free_slot keeps beside them: the used bits and each slot's chain.
// lzw_init then starts the table in full, not from what it lists as added.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/lzw.h"

inline void lzw_sync_index(LzwTable& t) {
  t.resettable = false;  // the next lzw_init starts in full
  std::memset(t.used_bits, 0, sizeof t.used_bits);
  bool linked[LZW_TABLE_SIZE] = {};
  for (int i = 0; i < LZW_TABLE_SIZE; ++i) {
    if (t.slots[i].used) t.used_bits[i >> 6] |= uint64_t{1} << (i & 63);
    if (t.slots[i].next) linked[t.slots[i].next] = true;
  }
  // Each chain from its first slot (one no link leads to); the steps are bounded in case a
  // hand-made table holds a loop.
  for (int head = 0; head < LZW_TABLE_SIZE; ++head) {
    if (linked[head]) continue;
    int s = head;
    t.chain_of[s] = static_cast<uint16_t>(head);
    for (int k = 0; k < LZW_TABLE_SIZE && t.slots[s].next; ++k) {
      s = t.slots[s].next;
      t.chain_of[s] = static_cast<uint16_t>(head);
    }
    t.chain_tail[head] = static_cast<uint16_t>(s);
  }
}
