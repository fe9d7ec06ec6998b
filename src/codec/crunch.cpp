#include "codec/crunch.h"

#include <cstring>

#include "driver/fatal.h"

CrunchEncoder crunch_encoder = {0, true};
UncrunchDecoder uncrunch_decoder = {};
uint32_t crunch_index[CRUNCH_INDEX_SIZE];

namespace {
// Where the index was filled since the last start: clearing those few is cheaper than
// clearing 128 KiB for every small file.
uint16_t filled[CRUNCH_MAX_ADDITIONS];
int filled_count = 0;
}  // namespace
int16_t crunch_byte_slot[256];


namespace {
[[noreturn, gnu::cold, gnu::noinline]] void stack_overflow() { fatal("Stack overflow\n"); }
}  // namespace

void crunch_start() { crunch_start_hash(mid_square_hash); }

void crunch_start_hash(LzwHash hash) {
  lzw_init(hash);
  for (int k = 0; k < filled_count; ++k) crunch_index[filled[k]] = 0;
  filled_count = 0;
  for (int b = 0; b < 256; ++b)
    crunch_byte_slot[b] = static_cast<int16_t>(lzw_lookup(NO_PREDECESSOR, b));
  additions_left = CRUNCH_MAX_ADDITIONS;
  crunch_encoder.first_byte = true;
  crunched_size = 0;
  // prefix_code keeps its value: an empty input writes it as its one code.
}

void crunch_emit(int byte, OutStream* out) {
  CrunchEncoder& e = crunch_encoder;
  write_code(out, e.prefix_code);
  if (additions_left > 0) {
    int slot = lzw_free_slot(e.prefix_code, byte);  // lzw_add, keeping the slot for the index
    lzw_table[slot] = LzwSlot{1, 0, e.prefix_code, static_cast<uint8_t>(byte)};
    --additions_left;
    const uint32_t p = static_cast<uint32_t>(e.prefix_code), b = static_cast<uint32_t>(byte);
    uint32_t i = crunch_index_home(p, b);
    while (crunch_index[i] != 0) i = (i + 1) & (CRUNCH_INDEX_SIZE - 1);
    crunch_index[i] = crunch_index_entry(crunch_index_key(p, b), static_cast<uint32_t>(slot));
    filled[filled_count++] = static_cast<uint16_t>(i);
  }
  e.prefix_code = crunch_byte_slot[byte];
}

void crunch_finish(OutStream* out) {
  write_code(out, crunch_encoder.prefix_code);
  flush_codes(out);
}

void uncrunch_start(bool use_multiplicative) {
  UncrunchDecoder& d = uncrunch_decoder;
  d.stack_depth = 0;
  lzw_init(use_multiplicative ? multiplicative_hash : mid_square_hash);
  additions_left = CRUNCH_MAX_ADDITIONS;
  d.first_code = true;
}

// The byte is stored before the test: the 4096th push still fits, then the program ends.
void push_char(int byte) {
  UncrunchDecoder& d = uncrunch_decoder;
  d.char_stack[d.stack_depth] = static_cast<uint8_t>(byte);
  if (++d.stack_depth >= CHAR_STACK_SIZE) stack_overflow();
}

int uncrunch_refill(InStream& in) {
  UncrunchDecoder& d = uncrunch_decoder;
  if (d.first_code) [[unlikely]] {
    d.first_code = false;
    int c = read_code(in);
    if (c < 0) return -1;
    d.old_code = static_cast<int16_t>(c);
    d.final_char = lzw_table[c].follower;
    return d.final_char;
  }
  if (d.stack_depth > 0) return d.char_stack[--d.stack_depth];
  int c = read_code(in);
  if (c < 0) return -1;
  // Walk the string onto the stack with the depth in a local; every predecessor is a code
  // 0..4095 or NO_PREDECESSOR, and a free slot leads to slot 0 (a single-byte string).
  int depth = 0;
  int p = c;
  if (!lzw_table[c].used) {
    d.char_stack[depth++] = static_cast<uint8_t>(d.final_char);
    p = d.old_code;
  }
  const LzwSlot* t = lzw_table;
  while (t[p].predecessor != NO_PREDECESSOR) {
    d.char_stack[depth] = t[p].follower;
    if (++depth >= CHAR_STACK_SIZE) [[unlikely]] {
      d.stack_depth = static_cast<int16_t>(depth);
      stack_overflow();
    }
    p = t[p].predecessor;
  }
  int first = t[p].follower;
  d.final_char = static_cast<uint16_t>(first);
  d.char_stack[depth] = static_cast<uint8_t>(first);
  if (++depth >= CHAR_STACK_SIZE) [[unlikely]] {
    d.stack_depth = static_cast<int16_t>(depth);
    stack_overflow();
  }
  if (additions_left > 0) {
    lzw_add(d.old_code, first);
    --additions_left;
  }
  d.old_code = static_cast<int16_t>(c);
  // The top of the stack is the string's first byte: deliver it now.
  d.stack_depth = static_cast<int16_t>(depth - 1);
  return first;
}
