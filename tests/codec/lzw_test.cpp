/*
 * Checks the LZW string table and the packing of 12-bit codes against worked values. A string is
 * stored as the slot of its predecessor plus one following byte, and its own slot number serves as
 * predecessor for longer strings. The table tests start a table with one of two hashes, add
 * strings and check which slots they get, comparing the indexed search with a plain step-by-step
 * one and a reused table with a fully started one. The code tests write codes to memory and read
 * them back. The table and the writer are shared by the tests, so each use must start them anew.
 */
#include "codec/lzw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/lzw_index.h"
#include "support/test_util.h"

namespace {

LzwTable table;  // the table the tests here fill

int slot_of_byte(int byte) { return lzw_lookup(table, NO_PREDECESSOR, byte); }

TEST(LzwHash, Values) {
  struct Case {
    LzwHash hash;
    int predecessor, byte, want;
  };
  // A predecessor of -1 marks a string of a single byte.
  const Case cases[] = {
      {mid_square_hash, -1, 0x00, 0x800},      {mid_square_hash, -1, 0x01, 0x000},
      {mid_square_hash, 0, 0, 0x000},          {mid_square_hash, 0x123, 0x45, 0x1E9},
      {multiplicative_hash, -1, 0x00, 0x51F}, {multiplicative_hash, -1, 0x01, 0x000},
      {multiplicative_hash, 0x123, 0x45, 0xC68},
      {mid_square_hash, 0x123, 0x145, 0x1E9},  // only the low 8 bits of the byte count
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.hash(c.predecessor, c.byte), c.want) << c.predecessor << "," << c.byte;
}

TEST(LzwInit, MidSquarePlacements) {
  lzw_init(table, mid_square_hash);
  EXPECT_EQ(slot_of_byte(0x01), 0x000);
  EXPECT_EQ(slot_of_byte(0x00), 0x800);
  EXPECT_EQ(slot_of_byte(0x02), 0x040);
  // 0x02 already holds 0x040 (64), so the probe starts at 64 + 101 = 165 = 0x0A5, which is free.
  EXPECT_EQ(slot_of_byte(0x41), 0x0A5);  // home 0x040 taken: 101 slots after its chain's end
  EXPECT_EQ(table.slots[0x040].next, 0x0A5);
  EXPECT_EQ(slot_of_byte(0x20), 0x7CF);
  EXPECT_EQ(slot_of_byte(0xFF), 0x370);
  int at_home = 0, used = 0;
  for (int b = 0; b < 256; ++b) at_home += slot_of_byte(b) == mid_square_hash(-1, b);
  for (const LzwSlot& s : table.slots) used += s.used != 0;
  // Eight of the 256 single bytes find their home slot taken and are placed elsewhere, 0x41 among
  // them.
  EXPECT_EQ(at_home, 248);
  EXPECT_EQ(used, 256);
}

TEST(LzwInit, MultiplicativePlacements) {
  lzw_init(table, multiplicative_hash);
  EXPECT_EQ(slot_of_byte(0x01), 0x000);
  EXPECT_EQ(slot_of_byte(0x00), 0x51F);
  EXPECT_EQ(slot_of_byte(0x41), 0x840);
  EXPECT_EQ(slot_of_byte(0x20), 0x13F);
  // With this hash no two single bytes share a home slot, so none is displaced.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(slot_of_byte(b), multiplicative_hash(-1, b));
}

// A probe that starts at or runs past slot 4095 goes on at slot 0 (always taken), then 1.
TEST(LzwTable, ProbeWrapsPastTheLastSlot) {
  struct Case {
    int chain_end;  // the slot that ends the chain from the home slot
    int want;       // the slot the new string gets
  };
  const Case cases[] = {
      {3990, 1},   // probe starts at 4091; 4091..4095 and 0 are taken
      {4050, 55},  // probe starts at (4050 + 101) AND 0xFFF = 55
  };
  for (const auto& c : cases) {
    // Selects the hash; the 256 single-byte strings it places are then wiped so that the test
    // controls which slots are taken.
    lzw_init(table, mid_square_hash);
    std::memset(table.slots, 0, sizeof table.slots);
    // A next of 0 means the end of a chain, so slot 0 must never be handed out as a chain's
    // continuation.
    table.slots[0].used = 1;
    int h = mid_square_hash(0x123, 0x45);
    table.slots[h] = LzwSlot{1, static_cast<uint16_t>(c.chain_end), 7, 7};
    table.slots[c.chain_end] = LzwSlot{1, 0, 7, 7};
    for (int i = 4091; i < LZW_TABLE_SIZE; ++i) table.slots[i].used = 1;
    // The slots were written directly, so the index that lzw_free_slot searches has to be brought
    // in line with them first.
    lzw_sync_index(table);
    EXPECT_EQ(lzw_free_slot(table, 0x123, 0x45), c.want) << c.chain_end;
    // Finding the slot also links it to the end of the chain; without that link a later lookup
    // could not reach it.
    EXPECT_EQ(table.slots[c.chain_end].next, c.want);
  }
}

TEST(LzwTable, AddThenLookup) {
  lzw_init(table, mid_square_hash);
  int a = slot_of_byte(0x41);
  lzw_add(table, a, 0x42);
  int k = lzw_lookup(table, a, 0x42);
  // Stops the test here on a failed lookup, since -1 would index outside the slots below.
  ASSERT_GE(k, 0);
  EXPECT_EQ(table.slots[k].predecessor, a);
  EXPECT_EQ(table.slots[k].follower, 0x42);
  EXPECT_EQ(lzw_lookup(table, a, 0x43), -1);
}

// Kept outside write_codes so that a test can read the size after the call.
CodeWriter writer;

Bytes write_codes(const std::vector<int>& codes, bool with_stream) {
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  writer = CodeWriter{};
  for (int c : codes) write_code(writer, with_stream ? &out : nullptr, c);
  // An odd number of codes leaves half a byte pending, which only the flush puts out.
  flush_codes(writer, with_stream ? &out : nullptr);
  close_out(out);
  return sink;
}

std::vector<int> read_codes(const Bytes& b) {
  InStream in;
  open_memory_in(in, b.data(), b.size());
  uint32_t packed_left = static_cast<uint32_t>(b.size());
  CodeReader reader;
  std::vector<int> codes;
  // The closing -1 is kept in the result; the limit of 10 ends the loop even if the reader never
  // reports an end.
  for (int i = 0; i < 10; ++i) {
    int c = read_code(reader, in, packed_left);
    codes.push_back(c);
    if (c < 0) break;
  }
  return codes;
}

TEST(LzwCodes, Packing) {
  EXPECT_EQ(to_hex(write_codes({0x123, 0x456}, true)), "12 34 56");
  EXPECT_EQ(writer.size, 3u);
  // The first digits go first, and a lone last code is filled up with four zero bits: 0xABC
  // becomes AB C0.
  EXPECT_EQ(to_hex(write_codes({0xABC}, true)), "AB C0");
  EXPECT_EQ(writer.size, 2u);
  EXPECT_EQ(write_codes({0x123, 0x456, 0x789}, false), Bytes{});  // counted only
  // Three codes are 36 bits, which take 5 bytes.
  EXPECT_EQ(writer.size, 5u);
  EXPECT_EQ(read_codes(hex("12 34 56")), (std::vector<int>{0x123, 0x456, -1}));
  EXPECT_EQ(read_codes(hex("AB C0")), (std::vector<int>{0xABC, -1}));
  EXPECT_EQ(read_codes(hex("AB")), (std::vector<int>{-1}));
  // The leftover 78 holds only 8 of the 12 bits of a code, so it yields the end and not a code.
  EXPECT_EQ(read_codes(hex("12 34 56 78")), (std::vector<int>{0x123, 0x456, -1}));
}

TEST(LzwCodes, ReaderStopsAtPackedSize) {
  Bytes b = hex("12 34 56 78 9A");
  InStream in;
  open_memory_in(in, b.data(), b.size());
  uint32_t packed_left = 3;
  CodeReader reader;
  EXPECT_EQ(read_code(reader, in, packed_left), 0x123);
  EXPECT_EQ(read_code(reader, in, packed_left), 0x456);
  EXPECT_EQ(read_code(reader, in, packed_left), -1);
  // The two bytes beyond the packed size stay unread, for whatever follows in the stream.
  EXPECT_EQ(in_tell(in), 3);
}

}  // namespace

namespace {

// The placement rule written out step by step, to check the indexed lzw_free_slot against.
int naive_free_slot(LzwSlot* t, int predecessor, int byte, bool multiplicative) {
  int h = multiplicative ? multiplicative_hash(predecessor, byte) : mid_square_hash(predecessor, byte);
  // A free home slot starts a chain of its own, so nothing is linked.
  if (!t[h].used) return h;
  int e = h;
  while (t[e].next != 0) e = t[e].next;
  // The mask wraps the probe around the table. The search below ends only if some slot is free, so
  // the caller must not ask for one in a full table.
  int i = (e + LZW_PROBE_STEP) & (LZW_TABLE_SIZE - 1);
  while (t[i].used) i = (i + 1) & (LZW_TABLE_SIZE - 1);
  // Only the link is set here; the caller fills the slot. The link cannot be 0 by accident,
  // because byte 0x01 occupies slot 0 under both hashes.
  t[e].next = static_cast<uint16_t>(i);
  return i;
}

TEST(LzwTable, IndexedPlacementEqualsTheStepByStepRule) {
  for (bool multiplicative : {false, true}) {
    static LzwSlot reference[LZW_TABLE_SIZE];
    lzw_init(table, multiplicative ? multiplicative_hash : mid_square_hash);
    std::memcpy(reference, table.slots, sizeof reference);
    uint32_t x = 12345;
    // 256 single bytes plus 3840 additions fill all 4096 slots, so the last searches run through a
    // nearly full table.
    for (int n = 0; n < 3840; ++n) {
      x = x * 1103515245u + 12345u;
      // Unsigned arithmetic wraps by definition, so the sequence is the same on every run.
      int predecessor = static_cast<int>((x >> 8) % static_cast<uint32_t>(256 + n));
      int byte = static_cast<int>(x >> 24);
      int want = naive_free_slot(reference, predecessor, byte, multiplicative);
      reference[want] = LzwSlot{1, 0, static_cast<int16_t>(predecessor), static_cast<uint8_t>(byte)};
      lzw_add(table, predecessor, byte);
      // Comparing the whole table after each addition names the first one that goes wrong,
      // including a link set in some other slot.
      for (int i = 0; i < LZW_TABLE_SIZE; ++i) {
        const LzwSlot &a = reference[i], &b = table.slots[i];
        ASSERT_TRUE(a.used == b.used && a.next == b.next && a.predecessor == b.predecessor &&
                    a.follower == b.follower)
            << "addition " << n << " slot " << i;
      }
    }
  }
}

}  // namespace

namespace {

// Two tables side by side: `reused` is started again after each round of additions (only what
// the round added is undone), `fresh` is started in full each time. They must agree slot for
// slot, bit for bit, and place every later string alike.
TEST(LzwReset, UndoesOnlyTheAdditionsAndLeavesWhatAFullStartLeaves) {
  struct Round {
    bool multiplicative;
    int additions;  // 3840 fills the table
    bool claim;     // lzw_claim_slot (the encoder's, no chain links) instead of lzw_add
  };
  // The order matters: each round starts from what the one before left, so full, empty and short
  // rounds, both hashes and both ways of adding follow one another.
  const Round rounds[] = {
      {false, 3840, false}, {false, 0, false},   {false, 1, false},    {false, 3, false},
      {false, 3840, false}, {false, 3840, true}, {false, 2, true},     {true, 3840, false},
      {true, 5, false},     {false, 300, false}, {true, 3840, false},  {true, 0, false},
      {false, 3840, true},  {false, 3840, false}, {false, 1, false},
  };
  auto reused = std::make_unique<LzwTable>();
  auto fresh = std::make_unique<LzwTable>();
  // Not reset between rounds, so the rounds add different strings.
  uint32_t x = 777;
  int k = 0;
  for (const Round& r : rounds) {
    const LzwHash hash = r.multiplicative ? multiplicative_hash : mid_square_hash;
    // In the first round this table has never been started, so the quick start must cope with that
    // too.
    lzw_init(*reused, hash);
    lzw_init_full(*fresh, hash);
    for (int i = 0; i < LZW_TABLE_SIZE; ++i) {
      const LzwSlot &a = reused->slots[i], &b = fresh->slots[i];
      ASSERT_TRUE(a.used == b.used && a.next == b.next && a.predecessor == b.predecessor &&
                  a.follower == b.follower)
          << "round " << k << " slot " << i;
    }
    ASSERT_EQ(std::memcmp(reused->used_bits, fresh->used_bits, sizeof fresh->used_bits), 0)
        << "round " << k;
    for (int n = 0; n < r.additions; ++n) {
      x = x * 1103515245u + 12345u;
      const int predecessor = static_cast<int>((x >> 8) % static_cast<uint32_t>(256 + n));
      const int byte = static_cast<int>(x >> 24);
      const LzwSlot filled{1, 0, static_cast<int16_t>(predecessor), static_cast<uint8_t>(byte)};
      int a, b;
      if (r.claim) {
        a = lzw_claim_slot(*reused, predecessor, byte);
        b = lzw_claim_slot(*fresh, predecessor, byte);
      } else {
        a = lzw_free_slot(*reused, predecessor, byte);
        b = lzw_free_slot(*fresh, predecessor, byte);
      }
      // A new slot ends its chain, hence the next of 0 in the value stored.
      reused->slots[a] = filled;
      fresh->slots[b] = filled;
      ASSERT_EQ(a, b) << "round " << k << " addition " << n;
    }
    // The slot numbers alone would not show a wrong link, so the links are compared once the round
    // is done.
    for (int i = 0; i < LZW_TABLE_SIZE; ++i)
      ASSERT_EQ(reused->slots[i].next, fresh->slots[i].next) << "round " << k << " slot " << i;
    ++k;
  }
}

}  // namespace
