/*
 * Runs packed entry bodies through unpack_entry from a memory stream and checks what comes back:
 * the result, the bytes written, the text printed and where the input stream stands. The helper
 * unpack builds a fresh header and fresh streams for each call. The Unpacker, the global options
 * and the crunch encoder are shared, so a case also runs on whatever state earlier ones left.
 * Bodies come from the tests' encoders or from short hex strings, and a good checksum is that of
 * the fully decoded output.
 */
#include "archive/unpack.h"
#include "commands/entries.h"
#include "commands/unpack_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "run/options.h"
#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

// One Unpacker for every case, as one archive's entries share theirs.
const std::unique_ptr<Unpacker> unpacker = make_unpacker();

struct Unpacked {
  // 0 when the checksum matches; 1 when it does not or the method is unknown.
  int result;
  Bytes out;
  std::string printed;
  int64_t position;  // of the input stream afterwards
};

// Unpacks `body` (followed by `after` in the stream) as one entry of `method` whose header
// claims checksum `crc` and packed size `packed_size` (-1: the body's length).
Unpacked unpack(int method, const Bytes& body, uint16_t crc, bool to_stream = true,
                int64_t packed_size = -1, const Bytes& after = {}) {
  // Only body counts towards the default packed_size, so a decoder that reads into after shows up
  // as a position beyond body.size().
  Bytes stream = body;
  stream.insert(stream.end(), after.begin(), after.end());
  InStream in;
  open_memory_in(in, stream.data(), stream.size());
  EntryHeader h;
  std::strcpy(h.name, "FILE.TXT");
  h.packed_size = static_cast<int32_t>(packed_size < 0 ? body.size() : packed_size);
  h.crc = crc;
  h.method = static_cast<int8_t>(method);
  Unpacked u;
  OutStream out;
  open_memory_out(out, u.out);
  testing::internal::CaptureStdout();
  u.result = unpack_entry(*unpacker, in, to_stream ? &out : nullptr, h);
  std::fflush(stdout);
  u.printed = testing::internal::GetCapturedStdout();
  // The stream was opened on u.out, so it is closed before u is returned.
  close_out(out);
  u.position = in_tell(in);
  return u;
}

// A crunched stream under the multiplicative hash, as method 7 holds (the encoder itself
// always uses the mid-square hash).
Bytes crunch_multiplicative(const Bytes& data) {
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  // The encoder is shared: this start selects the hash, and must come before the first byte as
  // crunch_finish must come after the last.
  crunch_start_hash(crunch_encoder, multiplicative_hash);
  for (uint8_t b : data) crunch_byte(crunch_encoder, b, &out);
  crunch_finish(crunch_encoder, &out);
  close_out(out);
  return sink;
}

const char* const CRC_WARNING = "WARNING: File FILE.TXT fails CRC check\n";

TEST(UnpackEntry, EveryMethodChecksMatchAndMismatch) {
  Bytes data = runs_data(30000, 41);
  Bytes text = text_like(30000, 42);
  data.insert(data.end(), text.begin(), text.end());
  struct Case {
    int method;
    Bytes body;
  };
  // Methods 3, 4, 6 and 7 carry the NCR stream, while 1, 2 and 5 carry data itself. All seven
  // decode to data, so one crc serves them all.
  const Case cases[] = {
      {1, data},
      {2, data},
      {3, ncr_encode(data)},
      {4, squeeze_for_test(ncr_encode(data))},
      {5, crunch_encode(data)},
      {6, crunch_encode(ncr_encode(data))},
      {7, crunch_multiplicative(ncr_encode(data))},
  };
  uint16_t crc = crc_of(data);
  options.warn = true;
  for (const auto& c : cases) {
    Unpacked good = unpack(c.method, c.body, crc, true, -1, hex("1A 00"));
    EXPECT_EQ(good.result, 0) << c.method;
    EXPECT_EQ(good.out, data) << c.method;
    EXPECT_EQ(good.printed, "") << c.method;
    EXPECT_EQ(good.position, static_cast<int64_t>(c.body.size())) << c.method;  // at the next marker

    // With no output stream the checksum is still worked out, so the result stays 0 though nothing
    // is written.
    Unpacked nowhere = unpack(c.method, c.body, crc, false);
    EXPECT_EQ(nowhere.result, 0) << c.method;
    EXPECT_EQ(nowhere.out, Bytes{}) << c.method;

    // Flipping the lowest bit guarantees a mismatch. The output is still complete; only the result
    // and the warning tell of the damage.
    Unpacked bad = unpack(c.method, c.body, static_cast<uint16_t>(crc ^ 1));
    EXPECT_EQ(bad.result, 1) << c.method;
    EXPECT_EQ(bad.out, data) << c.method;
    EXPECT_EQ(bad.printed, CRC_WARNING) << c.method;
  }
  options.warn = false;
  // cases[5] is the method 6 body. With warn off the mismatch prints nothing.
  EXPECT_EQ(unpack(6, cases[5].body, static_cast<uint16_t>(crc ^ 1)).printed, "");
  options.warn = true;
}

TEST(UnpackEntry, ChecksumIsTakenAfterNcrExpansion) {
  Bytes five(5, 0x41);
  // 41 90 05 expands to five bytes of 0x41. Method 5 has no NCR stage, so there the checksum
  // covers the three bytes as they stand.
  EXPECT_EQ(unpack(3, hex("41 90 05"), crc_of(five)).result, 0);
  EXPECT_EQ(unpack(5, crunch_encode(hex("41 90 05")), crc_of(hex("41 90 05"))).result, 0);
  EXPECT_EQ(unpack(6, crunch_encode(hex("41 90 05")), crc_of(five)).out, five);
}

TEST(UnpackEntry, EmptyEntries) {
  // The checksum of no bytes is 0, so a header claiming 1 fails even for an empty entry.
  EXPECT_EQ(unpack(2, {}, 0).result, 0);
  EXPECT_EQ(unpack(2, {}, 1).result, 1);
  EXPECT_EQ(unpack(4, hex("00 00"), 0).result, 0);
  EXPECT_EQ(unpack(6, {}, 0).result, 0);
}

TEST(UnpackEntry, UnknownMethodsAreSkipped) {
  Bytes body = hex("01 02 03 04");
  // 0 and 8 lie just outside the known methods 1 to 7; 127 and -128 are the ends of the int8_t
  // field.
  for (int method : {0, 8, 127, -128, -1}) {
    options.warn = false;
    Unpacked quiet = unpack(method, body, 0, true, -1, hex("1A 00"));
    EXPECT_EQ(quiet.result, 1) << method;
    EXPECT_EQ(quiet.printed, "") << method;
    // The four body bytes are passed over even though nothing is decoded, leaving the stream at
    // the 1A that follows.
    EXPECT_EQ(quiet.position, 4) << method;
    options.warn = true;
    EXPECT_EQ(unpack(method, body, 0).printed,
              "I don't know how to unpack file FILE.TXT\nI think you need a newer version of ZUL\n")
        << method;
  }
}

// The file ends before packed_size bytes: the bytes there are unpacked, the checksum fails.
TEST(UnpackEntry, ShortFile) {
  Bytes data = text_like(4000, 43);
  for (int method : {2, 3, 4, 6}) {
    Bytes body = method == 2   ? data
                 : method == 3 ? ncr_encode(data)
                 : method == 4 ? squeeze_for_test(ncr_encode(data))
                               : crunch_encode(ncr_encode(data));
    Bytes cut(body.begin(), body.begin() + static_cast<long>(body.size() / 2));
    // The header still claims the full packed size and the checksum of all of data, while the
    // stream holds only the first half of the body.
    Unpacked u = unpack(method, cut, crc_of(data), true, static_cast<int64_t>(body.size()));
    EXPECT_EQ(u.result, 1) << method;
    EXPECT_LT(u.out.size(), data.size()) << method;
    EXPECT_TRUE(std::equal(u.out.begin(), u.out.end(), data.begin())) << method;
  }
}

// A squeezed entry's decoder stops at SQUEEZE_EOF and reads nothing of what follows.
TEST(UnpackEntry, DecodersStopAtTheEntryEnd) {
  Bytes data = text_like(3000, 44);
  Bytes after = hex("1A 02 41 42");
  for (int method : {3, 4, 5, 6}) {
    Bytes body = method == 3   ? ncr_encode(data)
                 : method == 4 ? squeeze_for_test(ncr_encode(data))
                 : method == 5 ? crunch_encode(data)
                               : crunch_encode(ncr_encode(data));
    Unpacked u = unpack(method, body, crc_of(data), false, -1, after);
    EXPECT_EQ(u.result, 0) << method;
    EXPECT_EQ(u.position, static_cast<int64_t>(body.size())) << method;
  }
}

}  // namespace
