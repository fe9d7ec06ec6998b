#include "codec/unblock.h"

#include <cstring>

#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/unsqueeze.h"
#include "driver/fatal.h"

namespace {

constexpr size_t BLOCK = 64 * 1024;

uint8_t symbols[BLOCK];    // unsqueezed symbols (low 8 bits) waiting for the NCR decoder
// Decoded strings: the entry's output so far (up to HISTORY bytes; then it starts again with
// the last string), sunk a BLOCK at a time. Room for one whole string past HISTORY, plus the
// 15 bytes a 16-byte copy may write beyond a string.
constexpr size_t HISTORY = 1024 * 1024;
uint8_t strings[HISTORY + CHAR_STACK_SIZE + 16];
// Where each added string was first written, as a position in the count of all bytes ever
// put in `strings` (history_end moves past every position used, so stale ones never match),
// and its length. While the entry is clean, a string is copied from there instead of walked.
uint64_t slot_position[LZW_TABLE_SIZE];
uint16_t slot_length[LZW_TABLE_SIZE];
uint64_t history_end = 0;
// The strings of the slots kept when the history starts again.
constexpr size_t KEPT_STRINGS = HISTORY / 4;
uint8_t kept[KEPT_STRINGS];
// One string, walked from its last byte down; 16 spare bytes above for the short copy.
uint8_t walk[CHAR_STACK_SIZE + 16];

inline size_t smaller(size_t a, size_t b) { return a < b ? a : b; }

// The end of the file met with budget left: the byte chain's get_packed_byte would have
// charged that last read too.
inline void charge_failed_read(InStream& in) {
  if (packed_left > 0) {
    --packed_left;
    in.pushed = false;
  }
}

inline void sink_strings(const uint8_t* p, size_t n, bool ncr, OutStream* out) {
  if (ncr)
    ncr_decode_block(p, n, out);
  else
    unpack_emit(p, n, out);
}

// Copies len bytes 16 at a time (a chunk is read before it is written); may read and write
// up to 15 bytes beyond len.
inline void copy_chunks(uint8_t* dst, const uint8_t* src, size_t len) {
  for (size_t i = 0; i < len; i += 16) {
    uint8_t chunk[16];
    std::memcpy(chunk, src + i, 16);
    std::memcpy(dst + i, chunk, 16);
  }
}

// Copies an earlier string of `strings` forward to dst, at or after its end.
inline void copy_string(uint8_t* dst, const uint8_t* src, size_t len) {
  if (dst - src >= 16) {
    copy_chunks(dst, src, len);
  } else {
    for (size_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

// A string of 4096 bytes or more: what was decoded before it goes out first, then the end.
[[noreturn, gnu::cold, gnu::noinline]] void string_overflow(const uint8_t* pending, size_t n,
                                                              bool ncr, OutStream* out) {
  uncrunch_decoder.stack_depth = CHAR_STACK_SIZE;
  sink_strings(pending, n, ncr, out);
  fatal("Stack overflow\n");
}

}  // namespace

namespace {
// Hands the entry's packed bytes to `use` span by span, within the budget.
template <typename Use>
void for_each_packed_span(InStream& in, Use use) {
  while (packed_left > 0) {
    size_t have = in_available(in);
    if (have == 0) {
      charge_failed_read(in);
      return;
    }
    size_t take = smaller(have, packed_left);
    const uint8_t* p = in.next;
    in.next += take;
    in.pushed = false;
    packed_left -= static_cast<uint32_t>(take);
    use(p, take);
  }
}
}  // namespace

void stored_unpack_blocks(InStream& in, OutStream* out) {
  for_each_packed_span(in, [out](const uint8_t* p, size_t n) { unpack_emit(p, n, out); });
}

void ncr_unpack_blocks(InStream& in, OutStream* out) {
  for_each_packed_span(in, [out](const uint8_t* p, size_t n) { ncr_decode_block(p, n, out); });
}

namespace {
template <bool MULTI>
void unsqueeze_blocks_with(InStream& in, OutStream* out) {
  UnsqueezeDecoder& u = unsqueeze_decoder;
  const int32_t* const fast = u.fast;
  const uint32_t* const multi = u.multi;
  // Bits are taken from a 64-bit accumulator: the unused bits of the last byte consumed,
  // then whole bytes loaded ahead (within the buffer and the budget, which move together,
  // so `lim` holds until the next slow step). Bits above `count` are zero or the bits of the
  // bytes that follow. A byte counts as consumed once one of its bits is used: on leaving,
  // the whole bytes still in the accumulator are given back.
  const uint8_t* p0;
  const uint8_t* p;
  const uint8_t* lim;
  uint64_t acc;
  int count;
  auto load = [&] {
    p0 = p = in.next;
    lim = p0 + smaller(static_cast<size_t>(in.end - p0), packed_left);
    acc = u.bit_buffer;
    count = u.bit_count;
  };
  auto sync = [&] {
    const uint8_t* q = p - (count >> 3);
    if (q != p0) in.pushed = false;
    packed_left -= static_cast<uint32_t>(q - p0);
    in.next = q;
    u.bit_count = count & 7;
    u.bit_buffer = static_cast<uint32_t>(acc & ((uint64_t{1} << (count & 7)) - 1));
  };
  load();
  while (!u.ended) {
    size_t n = 0;
    while (n < BLOCK) {
      if (lim - p >= 8) [[likely]] {
        uint64_t next8;
        std::memcpy(&next8, p, 8);
        acc |= next8 << count;  // little-endian hosts
        p += (63 - count) >> 3;
        count |= 56;
      } else {
        for (; count <= 56 && p < lim; count += 8) acc |= uint64_t{*p++} << count;
      }
      int v = 0;  // where a bit walk starts
      if (count >= FAST_BITS) [[likely]] {
        bool special = false;
        do {
          if (MULTI && n + 4 <= BLOCK) {
            const uint32_t m = multi[acc & ((1u << FAST_BITS) - 1)];
            if (m != 0) {
              const int used = static_cast<int>(m & FAST_LENGTH_MASK);
              acc >>= used;
              count -= used;
              const uint32_t three = m >> 8;  // the symbols, first in the low byte
              std::memcpy(symbols + n, &three, 4);  // little-endian hosts, as the loads above
              n += (m >> 5) & 3;
              continue;
            }
          }
          int32_t e = fast[acc & ((1u << FAST_BITS) - 1)];
          int used = e & FAST_LENGTH_MASK;
          acc >>= used;
          count -= used;
          if (e & static_cast<int32_t>(0x80000000u | FAST_NODE)) [[unlikely]] {
            if (e < 0) {
              u.ended = true;
              break;
            }
            v = e >> 8;  // a code longer than the table: go on bit by bit
            special = true;
            break;
          }
          symbols[n++] = static_cast<uint8_t>(e >> 8);
        } while (count >= FAST_BITS && n < BLOCK);
        if (u.ended) break;
        if (!special) continue;
      }
      // Near the end of the buffer or of the packed bytes, or a long code: the bit walk.
      sync();
      int s = unsqueeze_walk(in, v);
      load();
      if (s < 0) break;  // the walk has set ended
      symbols[n++] = static_cast<uint8_t>(s);
    }
    sync();
    load();
    ncr_decode_block(symbols, n, out);
  }
}
}  // namespace

void unsqueeze_blocks(InStream& in, OutStream* out) {
  if (unsqueeze_decoder.use_multi)
    unsqueeze_blocks_with<true>(in, out);
  else
    unsqueeze_blocks_with<false>(in, out);
}

void uncrunch_blocks(InStream& in, OutStream* out, bool ncr) {
  UncrunchDecoder& d = uncrunch_decoder;
  uint64_t base = history_end;  // the position of strings[0]
  history_end = base + sizeof strings;
  size_t fill = 0, sunk = 0;
  if (d.first_code) {
    d.first_code = false;
    int c = read_code(d.reader, in);
    if (c < 0) return;
    d.old_code = static_cast<int16_t>(c);
    d.final_char = d.table.slots[c].follower;
    strings[fill++] = static_cast<uint8_t>(d.final_char);
  }
  // Clean: every string added so far extends a used slot. Then every used slot's string is
  // fixed, and an added string is the string of old_code's step (as written then) followed
  // by the first byte of the next step: copying it from there gives what the walk gives. An
  // addition to a free slot's string (damaged streams only) ends that for the entry.
  bool clean = d.stack_depth == 0;
  while (d.stack_depth > 0) strings[fill++] = d.char_stack[--d.stack_depth];
  size_t prev_at = 0, prev_length = fill;  // the string of the step before

  LzwSlot* const t = d.table.slots;
  int old = d.old_code;
  int fin = d.final_char;
  int adds = d.table.additions_left;
  int half = d.reader.half;
  const uint8_t* p0 = in.next;
  const uint8_t* p = p0;
  const uint8_t* lim = p0 + smaller(static_cast<size_t>(in.end - p0), packed_left);
  auto sync = [&] {
    if (p != p0) in.pushed = false;
    in.next = p;
    packed_left -= static_cast<uint32_t>(p - p0);
    p0 = p;
    d.reader.half = static_cast<int16_t>(half);
    d.old_code = static_cast<int16_t>(old);
    d.final_char = static_cast<uint16_t>(fin);
    d.table.additions_left = static_cast<uint16_t>(adds);
  };
  // Near the end of the buffer or of the packed bytes: read_code itself.
  auto slow_code = [&] {
    sync();
    int c = read_code(d.reader, in);
    p0 = p = in.next;
    lim = p0 + smaller(static_cast<size_t>(in.end - p0), packed_left);
    half = d.reader.half;
    return c;
  };
  uint8_t* const top = walk + CHAR_STACK_SIZE;
  for (;;) {
    if (fill - sunk >= BLOCK) {
      sink_strings(strings + sunk, fill - sunk, ncr, out);
      sunk = fill;
      if (fill >= HISTORY - BLOCK) {
        // Start again with the slots' strings (as many as fit) and the last string; the
        // positions of slots left out lapse.
        const uint64_t old_base = base;
        base = history_end;
        history_end = base + sizeof strings;
        size_t k = 0;
        for (int s = 0; s < LZW_TABLE_SIZE; ++s) {
          size_t n = slot_length[s];
          if (n == 0 || slot_position[s] < old_base) continue;
          if (k + n > KEPT_STRINGS || !clean) {
            slot_length[s] = 0;
            continue;
          }
          std::memcpy(kept + k, strings + (slot_position[s] - old_base), n);
          slot_position[s] = base + k;
          k += n;
        }
        std::memmove(strings + k, strings + prev_at, prev_length);
        std::memcpy(strings, kept, k);
        prev_at = k;
        fill = sunk = k + prev_length;
      }
    }
    int c;
    if (half < 0) {
      if (lim - p >= 2) [[likely]] {
        c = (p[0] << 4) | (p[1] >> 4);
        half = p[1] & 0xF;
        p += 2;
      } else {
        c = slow_code();
      }
    } else {
      if (lim - p >= 1) [[likely]] {
        c = (half << 8) | p[0];
        half = -1;
        p += 1;
      } else {
        c = slow_code();
      }
    }
    if (c < 0) break;
    uint8_t* const dst = strings + fill;
    size_t len;
    if (t[c].predecessor == NO_PREDECESSOR) {  // a single-byte string (used: free slots hold 0)
      fin = t[c].follower;
      dst[0] = static_cast<uint8_t>(fin);
      len = 1;
    } else if (clean && t[c].used && slot_length[c] != 0 && slot_position[c] >= base &&
        slot_length[c] < CHAR_STACK_SIZE) {
      len = slot_length[c];
      copy_string(dst, strings + (slot_position[c] - base), len);
      fin = dst[0];
    } else if (clean && !t[c].used && t[old].used && prev_length < CHAR_STACK_SIZE - 1) {
      // old's string is the one just written; its first byte (fin) stays the first byte.
      copy_string(dst, strings + prev_at, prev_length);
      dst[prev_length] = static_cast<uint8_t>(fin);
      len = prev_length + 1;
    } else {
      // Walk the string from its last byte down. A code naming a free slot is old's string
      // followed by its own first byte (the string the encoder added just before writing it).
      uint8_t* w = top;
      int q = c;
      if (!t[c].used) {
        *--w = static_cast<uint8_t>(fin);
        q = old;
      }
      while (t[q].predecessor != NO_PREDECESSOR) {
        *--w = t[q].follower;
        if (w == walk) [[unlikely]] {
          sync();
          string_overflow(strings + sunk, fill - sunk, ncr, out);
        }
        q = t[q].predecessor;
      }
      fin = t[q].follower;
      *--w = static_cast<uint8_t>(fin);
      if (w == walk) [[unlikely]] {
        sync();
        string_overflow(strings + sunk, fill - sunk, ncr, out);
      }
      len = static_cast<size_t>(top - w);
      copy_chunks(dst, w, len);
    }
    if (adds > 0) {
      if (!t[old].used) clean = false;
      int s = lzw_free_slot(d.table, old, fin);  // lzw_add, keeping the slot
      t[s] = LzwSlot{1, 0, static_cast<int16_t>(old), static_cast<uint8_t>(fin)};
      slot_position[s] = base + prev_at;
      slot_length[s] = static_cast<uint16_t>(prev_length + 1);
      --adds;
    }
    old = c;
    prev_at = fill;
    prev_length = len;
    fill += len;
  }
  sync();
  if (fill > sunk) sink_strings(strings + sunk, fill - sunk, ncr, out);
}
