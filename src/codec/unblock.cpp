#include "codec/unblock.h"

#include <cstring>

#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/unsqueeze.h"
#include "driver/fatal.h"

namespace {

constexpr size_t BLOCK = 64 * 1024;
// Literal spans at least this long are checksummed and written from where they stand.
constexpr size_t DIRECT_SPAN = 256;

uint8_t ncr_stage[BLOCK];  // expanded bytes waiting for the checksum and the output
uint8_t symbols[BLOCK];    // unsqueezed symbols (low 8 bits) waiting for the NCR decoder
// Decoded strings waiting for the sink; room for one whole string past BLOCK, plus the
// 16 bytes a short string is copied with.
uint8_t strings[BLOCK + CHAR_STACK_SIZE + 16];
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

inline void sink_strings(size_t n, bool ncr, OutStream* out) {
  if (ncr)
    ncr_decode_block(strings, n, out);
  else
    unpack_emit(strings, n, out);
}

// A string of 4096 bytes or more: what was decoded before it goes out first, then the end.
[[noreturn, gnu::cold, gnu::noinline]] void string_overflow(size_t pending, bool ncr,
                                                              OutStream* out) {
  uncrunch_decoder.stack_depth = CHAR_STACK_SIZE;
  sink_strings(pending, ncr, out);
  fatal("Stack overflow\n");
}

}  // namespace

void ncr_decode_block(const uint8_t* p, size_t n, OutStream* out) {
  if (n == 0) return;
  NcrDecoder& d = ncr_decoder;
  if (d.state > 1) ncr_bad_decoder_state();
  const uint8_t* const end = p + n;
  uint8_t rep = static_cast<uint8_t>(d.repeat_byte);
  size_t k = 0;  // staged bytes
  auto room = [&](size_t m) {
    if (BLOCK - k < m) {
      unpack_emit(ncr_stage, k, out);
      k = 0;
    }
  };
  auto count_item = [&](int b) {  // the byte after a 0x90
    if (b == 0) {
      room(1);
      ncr_stage[k++] = NCR_DLE;
    } else {
      room(NCR_MAX_RUN);
      std::memset(ncr_stage + k, rep, static_cast<size_t>(b - 1));
      k += static_cast<size_t>(b - 1);
    }
  };
  int state = 0;
  if (d.state == 1) count_item(*p++);
  while (p < end) {
    auto* m = static_cast<const uint8_t*>(std::memchr(p, NCR_DLE, static_cast<size_t>(end - p)));
    if (!m) m = end;
    size_t span = static_cast<size_t>(m - p);
    if (span > 0) {
      rep = m[-1];
      if (span >= DIRECT_SPAN) {
        if (k > 0) unpack_emit(ncr_stage, k, out);
        k = 0;
        unpack_emit(p, span, out);
      } else {
        room(span);
        std::memcpy(ncr_stage + k, p, span);
        k += span;
      }
    }
    if (m == end) break;
    if (m + 1 == end) {  // the count byte comes with the next block, or never
      state = 1;
      break;
    }
    count_item(m[1]);
    p = m + 2;
  }
  if (k > 0) unpack_emit(ncr_stage, k, out);
  d.state = static_cast<uint16_t>(state);
  d.repeat_byte = rep;
}

void stored_unpack_blocks(InStream& in, OutStream* out) {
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
    unpack_emit(p, take, out);
  }
}

void ncr_unpack_blocks(InStream& in, OutStream* out) {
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
    ncr_decode_block(p, take, out);
  }
}

void unsqueeze_blocks(InStream& in, OutStream* out) {
  UnsqueezeDecoder& u = unsqueeze_decoder;
  const int32_t* const fast = u.fast;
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

void uncrunch_blocks(InStream& in, OutStream* out, bool ncr) {
  UncrunchDecoder& d = uncrunch_decoder;
  size_t fill = 0;
  if (d.first_code) {
    d.first_code = false;
    int c = read_code(in);
    if (c < 0) return;
    d.old_code = static_cast<int16_t>(c);
    d.final_char = lzw_table[c].follower;
    strings[fill++] = static_cast<uint8_t>(d.final_char);
  }
  while (d.stack_depth > 0) strings[fill++] = d.char_stack[--d.stack_depth];

  const LzwSlot* const t = lzw_table;
  int old = d.old_code;
  int fin = d.final_char;
  int adds = additions_left;
  int half = read_half;
  const uint8_t* p0 = in.next;
  const uint8_t* p = p0;
  const uint8_t* lim = p0 + smaller(static_cast<size_t>(in.end - p0), packed_left);
  auto sync = [&] {
    if (p != p0) in.pushed = false;
    in.next = p;
    packed_left -= static_cast<uint32_t>(p - p0);
    p0 = p;
    read_half = static_cast<int16_t>(half);
    d.old_code = static_cast<int16_t>(old);
    d.final_char = static_cast<uint16_t>(fin);
    additions_left = static_cast<uint16_t>(adds);
  };
  // Near the end of the buffer or of the packed bytes: read_code itself.
  auto slow_code = [&] {
    sync();
    int c = read_code(in);
    p0 = p = in.next;
    lim = p0 + smaller(static_cast<size_t>(in.end - p0), packed_left);
    half = read_half;
    return c;
  };
  uint8_t* const top = walk + CHAR_STACK_SIZE;
  for (;;) {
    if (fill >= BLOCK) {
      sink_strings(fill, ncr, out);
      fill = 0;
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
    // Walk the string from its last byte down. A code naming a free slot is old's string
    // followed by its own first byte (the string the encoder added just before writing it).
    uint8_t* w = top;
    int q = c;
    if (!t[c].used) [[unlikely]] {
      *--w = static_cast<uint8_t>(fin);
      q = old;
    }
    while (t[q].predecessor != NO_PREDECESSOR) {
      *--w = t[q].follower;
      if (w == walk) [[unlikely]] {
        sync();
        string_overflow(fill, ncr, out);
      }
      q = t[q].predecessor;
    }
    fin = t[q].follower;
    *--w = static_cast<uint8_t>(fin);
    if (w == walk) [[unlikely]] {
      sync();
      string_overflow(fill, ncr, out);
    }
    if (adds > 0) {
      lzw_add(old, fin);
      --adds;
    }
    old = c;
    size_t len = static_cast<size_t>(top - w);
    if (len <= 16)
      std::memcpy(strings + fill, w, 16);
    else
      std::memcpy(strings + fill, w, len);
    fill += len;
  }
  sync();
  if (fill > 0) sink_strings(fill, ncr, out);
}
