#include "codec/lzw.h"

#include <cstring>

namespace {

inline void mark_used(LzwTable& t, int slot) { t.used_bits[slot >> 6] |= uint64_t{1} << (slot & 63); }

// The first free slot at or after `from`, going round after 4095.
int first_free(const LzwTable& t, int from) {
  int word = from >> 6;
  uint64_t free_bits = ~t.used_bits[word] & (~uint64_t{0} << (from & 63));
  for (int k = 0; k <= LZW_TABLE_SIZE / 64; ++k) {
    if (free_bits) return (word << 6) + __builtin_ctzll(free_bits);
    word = (word + 1) & (LZW_TABLE_SIZE / 64 - 1);
    free_bits = ~t.used_bits[word];
  }
  return -1;  // not reached: a free slot is sought only while one exists
}

}  // namespace

void lzw_init_full(LzwTable& t, LzwHash hash) {
  t.multiplicative = hash == multiplicative_hash;
  std::memset(t.slots, 0, sizeof t.slots);
  std::memset(t.used_bits, 0, sizeof t.used_bits);
  for (int b = 0; b < 256; ++b) lzw_add(t, NO_PREDECESSOR, b);
  std::memcpy(t.init_bits, t.used_bits, sizeof t.init_bits);
  std::memcpy(t.init_tail, t.chain_tail, sizeof t.init_tail);
  t.grown_count = 0;
  t.added_count = 0;
  t.resettable = true;
}

void lzw_init(LzwTable& t, LzwHash hash) {
  if (!t.resettable || t.multiplicative != (hash == multiplicative_hash)) return lzw_init_full(t, hash);
  // The single bytes' chains that grew end again where lzw_init left them (the last single
  // byte's link cleared), and every slot taken since is emptied. The chain_of and chain_tail
  // of free slots are read only in answers that are thrown away, so they may stay as they are.
  for (int k = 0; k < t.grown_count; ++k) {
    const uint16_t head = t.grown[k];
    const uint16_t tail = t.init_tail[head];
    t.chain_tail[head] = tail;
    t.slots[tail].next = 0;
  }
  for (int k = 0; k < t.added_count; ++k) t.slots[t.added[k]] = LzwSlot{};
  std::memcpy(t.used_bits, t.init_bits, sizeof t.used_bits);
  t.grown_count = 0;
  t.added_count = 0;
}

namespace {

// Called only while fewer than 4096 slots are in use, so the probe always ends. LINK: the
// chain's `next` link to the new slot is set too (lzw_lookup walks the links).
template <bool LINK>
int free_slot(LzwTable& t, int predecessor, int byte) {
  int h = lzw_hash(t, predecessor, byte);
  // Both answers are worked out and one is kept without a branch: whether the home slot is
  // taken is as good as random, and a missed guess costs more than the probe.
  // The selects are masks: the compiler made a branch of the conditional store, and missed
  // it on every other string.
  const uint32_t taken = 0u - static_cast<uint32_t>((t.used_bits[h >> 6] >> (h & 63)) & 1);
  const uint32_t head = t.chain_of[h];  // for a free home: some chain, left as it is
  const uint32_t e = t.chain_tail[head];
  const int probe_from = (static_cast<int>(e) + LZW_PROBE_STEP) & (LZW_TABLE_SIZE - 1);
  const uint32_t i = static_cast<uint32_t>(first_free(t, probe_from));
  const uint32_t home = static_cast<uint32_t>(h);
  const uint32_t s = (i & taken) | (home & ~taken);
  const uint32_t chain = (head & taken) | (home & ~taken);
  if constexpr (LINK) {
    const uint32_t next = t.slots[e].next;
    t.slots[e].next = static_cast<uint16_t>((i & taken) | (next & ~taken));
  }
  t.chain_of[s] = static_cast<uint16_t>(chain);
  t.chain_tail[chain] = static_cast<uint16_t>(s);
  // A string put after a slot lzw_init made (the end of a single byte's chain) grows that
  // chain for the first time: noted for the next start, without a branch.
  t.grown[t.grown_count & 511] = static_cast<uint16_t>(head);
  t.grown_count = static_cast<uint16_t>(
      t.grown_count + (taken & static_cast<uint32_t>((t.init_bits[e >> 6] >> (e & 63)) & 1)));
  t.added[t.added_count++ & (LZW_TABLE_SIZE - 1)] = static_cast<uint16_t>(s);
  mark_used(t, static_cast<int>(s));
  return static_cast<int>(s);
}

}  // namespace

int lzw_free_slot(LzwTable& t, int predecessor, int byte) { return free_slot<true>(t, predecessor, byte); }
int lzw_claim_slot(LzwTable& t, int predecessor, int byte) { return free_slot<false>(t, predecessor, byte); }
