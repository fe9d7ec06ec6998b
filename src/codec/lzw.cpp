#include "codec/lzw.h"

#include <cstring>

LzwSlot lzw_table[LZW_TABLE_SIZE];
bool lzw_multiplicative = false;
uint16_t additions_left = 0;
uint32_t crunched_size = 0;
int16_t read_half = -1;
int16_t write_half = -1;

namespace {

// Side indexes that give lzw_free_slot its answers without walking: a bitmap of the used
// slots (the probe becomes a scan for a zero bit), and the collision chains as lists with
// their tails. A slot is linked only while free, and always at a chain's end, so the chains
// never merge: every used slot lies on exactly one, and the chain that runs on from a slot
// ends at its list's tail. Both are kept by lzw_init and lzw_free_slot; the table itself is
// unchanged.
uint64_t used_bits[LZW_TABLE_SIZE / 64];
uint16_t chain_of[LZW_TABLE_SIZE];  // the first slot of the slot's chain
uint16_t chain_tail[LZW_TABLE_SIZE];  // per first slot: the last slot of its chain

inline void mark_used(int slot) { used_bits[slot >> 6] |= uint64_t{1} << (slot & 63); }

// The first free slot at or after `from`, going round after 4095.
int first_free(int from) {
  int word = from >> 6;
  uint64_t free_bits = ~used_bits[word] & (~uint64_t{0} << (from & 63));
  for (int k = 0; k <= LZW_TABLE_SIZE / 64; ++k) {
    if (free_bits) return (word << 6) + __builtin_ctzll(free_bits);
    word = (word + 1) & (LZW_TABLE_SIZE / 64 - 1);
    free_bits = ~used_bits[word];
  }
  return -1;  // not reached: a free slot is sought only while one exists
}

}  // namespace

void lzw_init(LzwHash hash) {
  lzw_multiplicative = hash == multiplicative_hash;
  std::memset(lzw_table, 0, sizeof lzw_table);
  std::memset(used_bits, 0, sizeof used_bits);
  for (int b = 0; b < 256; ++b) lzw_add(NO_PREDECESSOR, b);
  read_half = -1;
  write_half = -1;
}

// Called only while fewer than 4096 slots are in use, so the probe always ends.
int lzw_free_slot(int predecessor, int byte) {
  int h = lzw_hash(predecessor, byte);
  // Both answers are worked out and one is kept without a branch: whether the home slot is
  // taken is as good as random, and a missed guess costs more than the probe.
  const bool taken = lzw_table[h].used != 0;
  int head = chain_of[h];  // for a free home: some chain, left as it is
  int e = chain_tail[head];
  int i = first_free((e + LZW_PROBE_STEP) & (LZW_TABLE_SIZE - 1));
  int s = taken ? i : h;
  head = taken ? head : h;
  lzw_table[e].next = static_cast<uint16_t>(taken ? i : lzw_table[e].next);
  chain_of[s] = static_cast<uint16_t>(head);
  chain_tail[head] = static_cast<uint16_t>(s);
  mark_used(s);
  return s;
}

void lzw_sync_index() {
  std::memset(used_bits, 0, sizeof used_bits);
  static bool linked[LZW_TABLE_SIZE];
  std::memset(linked, 0, sizeof linked);
  for (int i = 0; i < LZW_TABLE_SIZE; ++i) {
    if (lzw_table[i].used) mark_used(i);
    if (lzw_table[i].next) linked[lzw_table[i].next] = true;
  }
  // Each chain from its first slot (one no link leads to); the steps are bounded in case a
  // hand-made table holds a loop.
  for (int head = 0; head < LZW_TABLE_SIZE; ++head) {
    if (linked[head]) continue;
    int s = head;
    chain_of[s] = static_cast<uint16_t>(head);
    for (int k = 0; k < LZW_TABLE_SIZE && lzw_table[s].next; ++k) {
      s = lzw_table[s].next;
      chain_of[s] = static_cast<uint16_t>(head);
    }
    chain_tail[head] = static_cast<uint16_t>(s);
  }
}
