#include "codec/ncr.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/codec_data.h"
#include "support/reference/ncr.h"
#include "support/test_util.h"

namespace {

Bytes repeat(size_t n, uint8_t b) { return Bytes(n, b); }

// NCR bytes -> the bytes written and their checksum, through the decoder `d` (fresh by
// default; a given one carries its repeat_byte from call to call, as from entry to entry).
Bytes ncr_decode(const Bytes& ncr, uint16_t* crc = nullptr, NcrDecoder* d = nullptr) {
  static auto own = std::make_unique<NcrDecoder>();
  if (!d) {
    *own = NcrDecoder{};
    d = own.get();
  }
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  UnpackOutput o{0, &out};
  ncr_decoder_reset(*d);
  ncr_decode_block(*d, ncr.data(), ncr.size(), o);
  close_out(out);
  if (crc) *crc = o.crc;
  return sink;
}

struct EncodeCase {
  Bytes input;
  const char* ncr;
};

TEST(NcrEncoder, WorkedExamples) {
  const EncodeCase cases[] = {
      {{}, ""},
      {hex("41"), "41"},
      {hex("41 41"), "41 41"},
      {hex("41 41 41"), "41 90 03"},
      {hex("90"), "90 00"},
      {hex("90 90 90 90"), "90 00 90 00 90 00 90 00"},
      {hex("41 41 41 90"), "41 90 03 90 00"},
      {repeat(255, 0x42), "42 90 FF"},
      {repeat(256, 0x42), "42 90 FF 42"},
      {repeat(257, 0x42), "42 90 FF 42 42"},
      {repeat(300, 0x41), "41 90 FF 41 90 2D"},
      {repeat(510, 0x42), "42 90 FF 42 90 FF"},
      {repeat(511, 0x42), "42 90 FF 42 90 FF 42"},
  };
  for (const auto& c : cases) {
    Bytes got = ncr_encode(c.input);
    EXPECT_EQ(to_hex(got), to_hex(hex(c.ncr))) << "input of " << c.input.size() << " bytes";
    EXPECT_EQ(ncr_decode(got), c.input) << c.ncr;
  }
}

TEST(NcrEncoder, KeepsReturningEndAndCountsInput) {
  Bytes data = hex("41 41 41 42");
  InStream in;
  open_memory_in(in, data.data(), data.size());
  NcrByteEncoder e;
  while (ncr_next_byte(e, in) >= 0) {
  }
  EXPECT_EQ(ncr_next_byte(e, in), -1);
  EXPECT_EQ(ncr_next_byte(e, in), -1);
  EXPECT_EQ(e.read.length, 4u);
  EXPECT_EQ(e.read.crc, crc_of(data));
}

struct DecodeCase {
  const char* ncr;
  const char* out;
};

TEST(NcrDecoder, WorkedExamples) {
  const DecodeCase cases[] = {
      {"41 90 01", "41"},
      {"41 90 02", "41 41"},
      {"90 00", "90"},
      {"41 90 00 90 05", "41 90 41 41 41 41"},  // a literal 0x90 does not change repeat_byte
      {"41 90", "41"},                          // a final lone marker writes nothing
      {"41 90 00 90 00", "41 90 90"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(ncr_decode(hex(c.ncr))), to_hex(hex(c.out))) << c.ncr;
}

TEST(NcrDecoder, RepeatByteCarriesAcrossEntries) {
  auto d = std::make_unique<NcrDecoder>();  // repeat_byte 0, as at program start
  EXPECT_EQ(to_hex(ncr_decode(hex("90 05"), nullptr, d.get())), "00 00 00 00");
  ncr_decode(hex("41 42"), nullptr, d.get());
  EXPECT_EQ(to_hex(ncr_decode(hex("90 03"), nullptr, d.get())), "42 42");  // the last literal of the entry before
}

// What of the byte carried in from the entry before an entry used, and whether the entry
// wrote a literal of its own, with the stream cut into blocks at every place.
TEST(NcrDecoder, TellsWhatOfTheCarriedByteAnEntryUsed) {
  struct Case {
    const char* ncr;
    bool literal_seen, used_carried;
  };
  const Case cases[] = {
      {"", false, false},
      {"90 05", false, true},
      {"90 02", false, true},        // one more byte: the carried one
      {"90 01", false, false},       // a count of 1 repeats nothing
      {"90 00 90 03", false, true},  // a literal 0x90 is no plain literal
      {"90 00 90 00", false, false},
      {"90 01 41 90 05", true, false},
      {"41 90 05", true, false},
      {"41", true, false},
      {"90", false, false},          // a lone marker at the end
      {"90 00 42 90 90", true, false},
  };
  for (const Case& c : cases) {
    const Bytes ncr = hex(c.ncr);
    for (size_t cut = 0; cut <= ncr.size(); ++cut) {
      auto d = std::make_unique<NcrDecoder>();
      d->repeat_byte = 0x33;
      d->literal_seen = true;  // as an entry before left it: the reset clears both flags
      d->used_carried = true;
      ncr_decoder_reset(*d);
      UnpackOutput o;
      ncr_decode_block(*d, ncr.data(), cut, o);
      ncr_decode_block(*d, ncr.data() + cut, ncr.size() - cut, o);
      EXPECT_EQ(d->literal_seen, c.literal_seen) << c.ncr << " cut at " << cut;
      EXPECT_EQ(d->used_carried, c.used_carried) << c.ncr << " cut at " << cut;
      if (!c.literal_seen) {
        EXPECT_EQ(d->repeat_byte, 0x33) << c.ncr;
      }
    }
  }
}

TEST(NcrDecoder, ChecksumCoversExpandedBytes) {
  uint16_t crc = 0;
  Bytes out = ncr_decode(hex("41 90 05"), &crc);
  EXPECT_EQ(out, repeat(5, 0x41));
  EXPECT_EQ(crc, crc_of(repeat(5, 0x41)));
  // Without an output only the checksum moves.
  auto d = std::make_unique<NcrDecoder>();
  UnpackOutput o;
  const Bytes ncr = hex("41 90 FF 42");
  ncr_decode_block(*d, ncr.data(), ncr.size(), o);
  Bytes want = repeat(255, 0x41);
  want.push_back(0x42);
  EXPECT_EQ(o.crc, crc_of(want));
}

TEST(NcrCodec, RoundTrips) {
  const Bytes inputs[] = {
      random_bytes(10000, 1),  runs_data(50000, 2), text_like(20000, 3), repeat(100000, 0x90),
      repeat(100000, 0x00),    runs_data(3000, 4),
  };
  for (const Bytes& in : inputs) {
    Bytes ncr = ncr_encode(in);
    uint16_t crc = 0;
    EXPECT_EQ(ncr_decode(ncr, &crc), in);
    EXPECT_EQ(crc, crc_of(in));
  }
}

// The encoder's own rules: runs of 3..255 only after a plain literal, never two run items
// in a row, 0x90 always as 90 00.
TEST(NcrEncoder, OutputKeepsItsRules) {
  Bytes ncr = ncr_encode(runs_data(200000, 7));
  enum Item { NONE, PLAIN, DLE_LITERAL, RUN } prev = NONE;
  for (size_t i = 0; i < ncr.size(); ++i) {
    if (ncr[i] != NCR_DLE) {
      prev = PLAIN;
      continue;
    }
    ASSERT_LT(i + 1, ncr.size());
    uint8_t n = ncr[++i];
    if (n == 0) {
      prev = DLE_LITERAL;
      continue;
    }
    EXPECT_GE(n, 3) << "at " << i;
    EXPECT_EQ(prev, PLAIN) << "at " << i;
    prev = RUN;
  }
}

}  // namespace
