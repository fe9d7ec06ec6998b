#include "codec/crunch.h"

#include <gtest/gtest.h>

#include <vector>

#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "codec/crc16.h"
#include "codec/unpack_output.h"
#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

UncrunchDecoder decoder;  // the decoder's state, as the tests below leave it
int last_end = 0;         // how uncrunch_bytes ended: -1, or UNCRUNCH_OVERFLOW

// Decodes a crunched stream whole, with packed_size its length, through the shipped block
// decoder (method 5: the strings go straight to the output).
Bytes uncrunch_bytes(const Bytes& stream, bool multiplicative) {
  InStream in;
  open_memory_in(in, stream.data(), stream.size());
  uint32_t left = static_cast<uint32_t>(stream.size());
  uncrunch_start(decoder, multiplicative);
  Bytes out;
  UnpackOutput output;
  output.keep = &out;
  last_end = uncrunch_blocks(decoder, in, left, nullptr, output) ? -1 : UNCRUNCH_OVERFLOW;
  EXPECT_EQ(output.crc, crc16_block(0, out.data(), out.size()));
  return out;
}

// The same one byte at a time, through the reference decoder the block decoder is held to
// (support/reference/crunch.h).
Bytes uncrunch_bytes_one_at_a_time(const Bytes& stream, bool multiplicative) {
  InStream in;
  open_memory_in(in, stream.data(), stream.size());
  uint32_t left = static_cast<uint32_t>(stream.size());
  uncrunch_start(decoder, multiplicative);
  Bytes out;
  int b;
  while ((b = uncrunch_next(decoder, in, left)) >= 0) out.push_back(static_cast<uint8_t>(b));
  last_end = b;
  return out;
}

TEST(CrunchEncoder, WorkedExamples) {
  struct Case {
    const char* input;
    const char* crunched;
  };
  const Case cases[] = {
      {"41", "0A 50"},
      {"41 42", "0A 50 82"},
      {"41 41 41 41", "0A 5D 1F 0A 50"},
      {"41 42 41 42 41 42 41 42", "0A 50 82 D6 69 8B 08 20"},
      {"90", "4F F0"},
  };
  for (const auto& c : cases) {
    Bytes got = crunch_encode(hex(c.input));
    EXPECT_EQ(to_hex(got), c.crunched) << c.input;
    EXPECT_EQ(crunch_encoder.writer.size, got.size());
    EXPECT_EQ(to_hex(uncrunch_bytes(got, false)), c.input);
  }
}

TEST(CrunchEncoder, EmptyInputWritesTheHeldPrefixCode) {
  crunch_encoder.finish_code = 0;  // as at program start
  EXPECT_EQ(to_hex(crunch_encode({})), "00 00");
  EXPECT_EQ(crunch_encoder.writer.size, 2u);
  crunch_encode(hex("41"));
  EXPECT_EQ(to_hex(crunch_encode({})), "0A 50");  // the last code of the stream before
}

TEST(CrunchEncoder, CountsWithoutStream) {
  Bytes data = text_like(5000, 11);
  Bytes written = crunch_encode(data);
  crunch_start(crunch_encoder);
  for (uint8_t b : data) crunch_byte(crunch_encoder, b, nullptr);
  crunch_finish(crunch_encoder, nullptr);
  EXPECT_EQ(crunch_encoder.writer.size, written.size());
}

TEST(UncrunchDecoder, MultiplicativeStreams) {
  EXPECT_EQ(to_hex(uncrunch_bytes(hex("84 03 61 84 00"), true)), "41 41 41 41");
  EXPECT_EQ(to_hex(uncrunch_bytes(hex("84 00"), true)), "41");
}

TEST(UncrunchDecoder, EmptyStreamGivesNothing) {
  EXPECT_EQ(uncrunch_bytes({}, false), Bytes{});
  EXPECT_EQ(uncrunch_bytes(hex("0A"), false), Bytes{});  // a partial first code
}

// 41 41 41 41: the second code 0xD1F names the string that the decoder adds only while it
// decodes that very code.
TEST(UncrunchDecoder, CodeNotYetAddedTakesOldCodePlusItsFirstByte) {
  Bytes stream = hex("0A 5D 1F 0A 50");
  InStream in;
  open_memory_in(in, stream.data(), stream.size());
  uint32_t left = static_cast<uint32_t>(stream.size());
  uncrunch_start(decoder, false);
  EXPECT_EQ(uncrunch_next(decoder, in, left), 0x41);
  EXPECT_FALSE(decoder.table.slots[0xD1F].used);
  EXPECT_EQ(uncrunch_next(decoder, in, left), 0x41);
  EXPECT_TRUE(decoder.table.slots[0xD1F].used);
  EXPECT_EQ(decoder.table.slots[0xD1F].predecessor, 0x0A5);
  EXPECT_EQ(decoder.table.slots[0xD1F].follower, 0x41);
  EXPECT_EQ(uncrunch_next(decoder, in, left), 0x41);
  EXPECT_EQ(uncrunch_next(decoder, in, left), 0x41);
  EXPECT_EQ(uncrunch_next(decoder, in, left), -1);
  EXPECT_EQ(uncrunch_next(decoder, in, left), -1);
}

// The same through the block decoder: the string it adds while decoding the code.
TEST(UncrunchDecoder, BlockDecoderAddsTheCodeItDecodes) {
  EXPECT_EQ(to_hex(uncrunch_bytes(hex("0A 5D 1F 0A 50"), false)), "41 41 41 41");
  EXPECT_EQ(last_end, -1);
  EXPECT_TRUE(decoder.table.slots[0xD1F].used);
  EXPECT_EQ(decoder.table.slots[0xD1F].predecessor, 0x0A5);
  EXPECT_EQ(decoder.table.slots[0xD1F].follower, 0x41);
}

// Free slots as codes (damaged streams): the follower 0 of a free slot, and a walk that
// reaches slot 0 (byte 0x01) through a free slot's zero predecessor.
TEST(UncrunchDecoder, FreeSlotCodes) {
  auto t = std::make_unique<LzwTable>();
  lzw_init(*t, mid_square_hash);
  std::vector<int> free_slots;
  for (int i = 1; i < LZW_TABLE_SIZE && free_slots.size() < 2; ++i)
    if (!t->slots[i].used) free_slots.push_back(i);
  ASSERT_EQ(free_slots.size(), 2u);
  EXPECT_EQ(to_hex(uncrunch_bytes(codes_to_bytes({free_slots[0]}), false)), "00");
  EXPECT_EQ(to_hex(uncrunch_bytes(codes_to_bytes({free_slots[0], free_slots[1]}), false)),
            "00 01 00 00");
}

TEST(CrunchCodec, RoundTrips) {
  const Bytes inputs[] = {
      random_bytes(20000, 21),           text_like(100000, 22),
      ncr_encode(runs_data(80000, 23)),  Bytes(70000, 0x41),
      random_bytes(3, 24),               text_like(1, 25),
  };
  for (const Bytes& in : inputs) {
    Bytes c = crunch_encode(in);
    EXPECT_EQ(uncrunch_bytes(c, false), in) << in.size();
    EXPECT_EQ(last_end, -1);
    EXPECT_EQ(uncrunch_bytes_one_at_a_time(c, false), in) << in.size();
  }
}

// The answer of the block loop that runs once the table is full, for (prefix id, byte)
// with the index as it stands: the id of the string it goes on in, or -1 when it ends there
// (a code is written). The parse is that of a full table for the call, so the loop probes
// tables part way too; the encoder's state is put back after (without additions the loop
// changes nothing else).
int frozen_block_find(int prefix, int byte) {
  CrunchEncoder& e = crunch_encoder;
  const int16_t saved_open = e.open_id;
  const bool saved_first = e.first_byte;
  const CodeWriter writer = e.writer;
  e.open_id = static_cast<int16_t>(prefix);
  e.first_byte = false;
  const uint8_t b = static_cast<uint8_t>(byte);
  crunch_frozen_block(e, &b, 1, CRUNCH_PIECE_CHOSEN, nullptr, nullptr);
  const int k = e.writer.size == writer.size ? e.open_id : -1;
  e.open_id = saved_open;
  e.first_byte = saved_first;
  e.writer = writer;
  return k;
}

// Where the table holds each pair (prefix code, byte), read off its slots: the encoder's
// table records every string but links only the single bytes' chains (lzw_claim_slot).
std::vector<int> slots_of_pairs(const LzwTable& t) {
  std::vector<int> at(LZW_TABLE_SIZE * 256, -1);
  for (int s = 0; s < LZW_TABLE_SIZE; ++s) {
    const LzwSlot& x = t.slots[s];
    if (x.used && x.predecessor != NO_PREDECESSOR) at[x.predecessor * 256 + x.follower] = s;
  }
  return at;
}

bool table_holds(const LzwTable& t, int predecessor, int byte) {
  for (const LzwSlot& x : t.slots)
    if (x.used && x.predecessor == predecessor && x.follower == byte) return true;
  return false;
}

// Every pair (prefix id 0..4095, byte): the index answers as the table, through crunch_find
// and through the block loop's own probes: the id of the string whose slot the table holds
// for (the prefix's slot, byte), and nothing for an id not yet added (the pair (4095, 0xFF),
// whose key takes all 32 bits, among them).
void expect_index_answers_as_the_table(const std::string& what) {
  const CrunchEncoder& e = crunch_encoder;
  SCOPED_TRACE(what + ", " + std::to_string(CRUNCH_MAX_ADDITIONS - e.table.additions_left) + " added");
  ASSERT_EQ(e.claimed, e.next_id);
  ASSERT_EQ(e.next_id - 256, CRUNCH_MAX_ADDITIONS - e.table.additions_left);
  const std::vector<int> table = slots_of_pairs(e.table);
  int wrong = 0;
  for (int p = 0; p < LZW_TABLE_SIZE; ++p) {
    for (int b = 0; b < 256; ++b) {
      const int want = p < e.next_id ? table[e.id_slot[p] * 256 + b] : -1;
      const int found = crunch_find(e, p, b), probed = frozen_block_find(p, b);
      auto slot = [&](int id) { return id < 0 ? -1 : e.id_slot[id]; };
      if ((slot(found) != want || slot(probed) != want) && ++wrong <= 5)
        ADD_FAILURE() << "(" << p << ", " << b << "): table " << want << ", crunch_find " << found
                      << ", block loop " << probed;
    }
  }
  EXPECT_EQ(wrong, 0);
  for (int b = 0; b < 256; ++b) ASSERT_EQ(e.id_slot[b], lzw_lookup(e.table, NO_PREDECESSOR, b));
}

// The index against the table for all 4096 x 256 pairs, at points part way through the
// additions and with the table full, under both hashes: tables of random bytes, and tables
// built by inputs that meet the pair (4095, 0xFF), whose key takes all 32 bits (the key once
// overflowed there: an empty entry then matched it as slot 0).
class CrunchIndex : public testing::TestWithParam<bool> {};

TEST_P(CrunchIndex, EveryPairAnswersAsTheTable) {
  const LzwHash hash = GetParam() ? multiplicative_hash : mid_square_hash;
  const std::pair<std::string, Bytes> inputs[] = {
      {"random bytes", random_bytes(20000, 41)},
      {"(4095, 0xFF) added and met again", last_slot_pair_input(hash, true, 42)},
      {"(4095, 0xFF) met in the full table", last_slot_pair_input(hash, false, 43)},
  };
  for (const auto& [what, data] : inputs) {
    crunch_start_hash(crunch_encoder, hash);
    const int points[] = {0, 100, 1000, 3000, CRUNCH_MAX_ADDITIONS};
    expect_index_answers_as_the_table(what);  // the 256 single bytes only
    size_t next = 1;
    bool pair_seen = false;
    for (uint8_t c : data) {
      crunch_byte(crunch_encoder, c, nullptr);
      const int added = CRUNCH_MAX_ADDITIONS - crunch_encoder.table.additions_left;
      if (next < std::size(points) && added == points[next]) {
        expect_index_answers_as_the_table(what);
        ++next;
      }
      if (!pair_seen && crunch_encoder.table.additions_left > 0 &&
          table_holds(crunch_encoder.table, LZW_TABLE_SIZE - 1, 0xFF)) {
        pair_seen = true;  // just added, part way
        expect_index_answers_as_the_table(what + " with the pair just added");
      }
    }
    EXPECT_EQ(next, std::size(points)) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(BothHashes, CrunchIndex, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? "Multiplicative" : "MidSquare";
                         });

// The encoder writes the stream of the table's own lookup, byte by byte and in blocks, and
// it decodes, on inputs that meet the slot pair (4095, 0xFF) while strings are added and
// once the table is full, and the index's last pair (id 4095, 0xFF).
TEST(CrunchEncoder, LastSlotPairCrunchesAsTheTableDefines) {
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind == 0 ? "added and met again" : kind == 1 ? "met in the full table" : "last id");
    const Bytes in = kind == 2 ? last_id_pair_input(45) : last_slot_pair_input(mid_square_hash, kind == 0, 44);
    const Bytes want = crunch_by_table(in);
    EXPECT_EQ(crunch_encode(in), want);
    Bytes blocks;
    OutStream out;
    open_memory_out(out, blocks);
    crunch_start(crunch_encoder);
    crunch_block(crunch_encoder, in.data(), in.size(), &out);
    crunch_finish(crunch_encoder, &out);
    close_out(out);
    EXPECT_EQ(blocks, want);
    EXPECT_EQ(uncrunch_bytes(want, false), in);
  }
}

// Random input uses up the 3840 additions early; both sides stay in step after that.
TEST(CrunchCodec, StaysInStepAfterTheTableFills) {
  Bytes in = random_bytes(6000, 31);
  Bytes more = text_like(30000, 32);
  in.insert(in.end(), more.begin(), more.end());
  Bytes c = crunch_encode(in);
  EXPECT_EQ(crunch_encoder.table.additions_left, 0);
  EXPECT_EQ(uncrunch_bytes(c, false), in);
  EXPECT_EQ(decoder.table.additions_left, 0);
  int used = 0;
  for (const LzwSlot& s : decoder.table.slots) used += s.used != 0;
  EXPECT_EQ(used, LZW_TABLE_SIZE);
}

// A string of 4096 bytes: the first code names a free slot s, the second the single byte x
// with hash(s, x) = s, so (s, x) is added in s itself and s leads back to s.
TEST(UncrunchDecoder, CyclicStringIsStackOverflow) {
  int s = -1, x = -1;
  auto t = std::make_unique<LzwTable>();
  ASSERT_TRUE(find_self_looping_slot(*t, s, x));
  Bytes stream = codes_to_bytes({s, lzw_lookup(*t, NO_PREDECESSOR, x), s});
  const Bytes out = uncrunch_bytes(stream, false);
  EXPECT_EQ(last_end, UNCRUNCH_OVERFLOW);
  const Bytes by_bytes = uncrunch_bytes_one_at_a_time(stream, false);
  EXPECT_EQ(last_end, UNCRUNCH_OVERFLOW);
  EXPECT_EQ(decoder.stack_depth, CHAR_STACK_SIZE);
  EXPECT_EQ(out, by_bytes);  // what came before the overflow went out
}

TEST(UncrunchDecoder, StackHolds4095Bytes) {
  uncrunch_start(decoder, false);
  for (int i = 0; i < CHAR_STACK_SIZE - 1; ++i) ASSERT_TRUE(push_char(decoder, i));
  EXPECT_EQ(pop_char(decoder), (CHAR_STACK_SIZE - 2) & 0xFF);
  EXPECT_TRUE(push_char(decoder, 1));
  EXPECT_FALSE(push_char(decoder, 2));  // the 4096th: the string is too long
  uncrunch_start(decoder, false);
  EXPECT_EQ(pop_char(decoder), -1);
}

}  // namespace

namespace {
// No added string can take slot 0: the single byte 0x01 has it from the start under both
// hashes (which makes the held code 0 at program start that byte's code).
TEST(CrunchIndex, SlotZeroIsAlwaysTheSingleByte01) {
  for (LzwHash hash : {mid_square_hash, multiplicative_hash}) {
    crunch_start_hash(crunch_encoder, hash);
    const LzwSlot* t = crunch_encoder.table.slots;
    EXPECT_EQ(crunch_encoder.id_slot[1], 0);
    EXPECT_TRUE(t[0].used);
    EXPECT_EQ(t[0].predecessor, NO_PREDECESSOR);
    EXPECT_EQ(t[0].follower, 0x01);
  }
}
}  // namespace

namespace {

// Crunched with `e` as it stands (started again, under `hash`), then uncrunched by `d`.
Bytes crunch_with(CrunchEncoder& e, LzwHash hash, const Bytes& data) {
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  crunch_start_hash(e, hash);
  crunch_block(e, data.data(), data.size(), &out);
  crunch_finish(e, &out);
  close_out(out);
  return sink;
}

Bytes uncrunch_with(UncrunchDecoder& d, bool multiplicative, const Bytes& stream) {
  InStream in;
  open_memory_in(in, stream.data(), stream.size());
  uint32_t left = static_cast<uint32_t>(stream.size());
  uncrunch_start(d, multiplicative);
  Bytes out;
  UnpackOutput o;
  o.keep = &out;
  EXPECT_TRUE(uncrunch_blocks(d, in, left, nullptr, o));
  return out;
}

// One encoder and one decoder kept from entry to entry, as the packer and the unpacker keep
// theirs, give the streams and bytes of a new encoder and decoder for every entry: entries
// that fill the table (4096 codes) again and again, between entries of 0, 1 and a few bytes,
// under both hashes in turn.
TEST(CrunchCodec, KeptCodersStartEveryEntryAfreshAsNewOnes) {
  struct Entry {
    Bytes data;
    bool multiplicative;
  };
  const Entry entries[] = {
      {random_bytes(9000, 41), false}, {Bytes{}, false},               {text_like(1, 42), false},
      {random_bytes(3, 43), false},    {text_like(60000, 44), false},  {random_bytes(9000, 45), true},
      {Bytes{}, true},                 {random_bytes(2, 46), true},    {random_bytes(9000, 47), false},
      {text_like(1024, 48), false},    {random_bytes(9000, 49), false}, {random_bytes(1, 50), false},
      {text_like(30000, 51), true},    {random_bytes(4, 52), false},
  };
  auto kept_encoder = std::make_unique<CrunchEncoder>();
  auto kept_decoder = std::make_unique<UncrunchDecoder>();
  int k = 0;
  for (const Entry& x : entries) {
    const LzwHash hash = x.multiplicative ? multiplicative_hash : mid_square_hash;
    auto new_encoder = std::make_unique<CrunchEncoder>();
    auto new_decoder = std::make_unique<UncrunchDecoder>();
    const Bytes want = crunch_with(*new_encoder, hash, x.data);
    const Bytes got = crunch_with(*kept_encoder, hash, x.data);
    // An empty input writes the code written last, which a kept encoder carries over.
    if (!x.data.empty()) {
      EXPECT_EQ(got, want) << "entry " << k;
    }
    // An entry of no bytes is decoded from a body of none.
    const Bytes body = x.data.empty() ? Bytes{} : want;
    EXPECT_EQ(uncrunch_with(*new_decoder, x.multiplicative, body), x.data) << "entry " << k;
    EXPECT_EQ(uncrunch_with(*kept_decoder, x.multiplicative, body), x.data) << "entry " << k;
    ++k;
  }
}

}  // namespace
