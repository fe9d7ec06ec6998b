// Entry headers: the exact byte layout, the marker search and its recovery, write_header and
// newest_stamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "driver/options.h"
#include "support/test_util.h"

namespace {

struct Walk {
  std::vector<std::string> names;
  std::vector<int> methods;
  std::string out;
};

// Walks an archive held in memory as the read-only commands do.
void walk_headers(const Bytes& archive, bool warn, Walk& w) {
  options = Options{};
  options.warn = warn;
  archive_paths.archive_path = "T.ZUL";
  first_header = true;
  InStream in;
  open_memory_in(in, archive.data(), archive.size());
  EntryHeader h;
  while (read_header(&in, h)) {
    w.names.push_back(h.name);
    w.methods.push_back(current_method);
    in_skip(in, body_length(h));
  }
}

// The walk with standard output captured. A walk that ends the program must not capture:
// the capture's file under /tmp would outlive the exit.
Walk walk(const Bytes& archive, bool warn = true) {
  Walk w;
  testing::internal::CaptureStdout();
  walk_headers(archive, warn, w);
  std::fflush(stdout);
  w.out = testing::internal::GetCapturedStdout();
  return w;
}

// A walk expected to end the program.
void walk_to_exit(const Bytes& archive) {
  Walk w;
  walk_headers(archive, true, w);
}

EntrySpec stored(const char* name, const char* text) {
  std::string t = text;
  return EntrySpec{.name = name, .body = Bytes(t.begin(), t.end())};
}

TEST(HeaderLayout, EncodesFieldsLittleEndian) {
  EntryHeader h;
  std::snprintf(h.name, sizeof h.name, "%s", "ABCDEFGH.TXT");
  h.packed_size = 0x01020304;
  h.date = 0x0506;
  h.time = 0x0708;
  h.crc = 0x090A;
  h.unpacked_size = -2;
  uint8_t rec[HEADER_SIZE];
  encode_header(h, rec);
  EXPECT_EQ(to_hex(Bytes(rec, rec + HEADER_SIZE)),
            "41 42 43 44 45 46 47 48 2E 54 58 54 00 04 03 02 01 06 05 08 07 0A 09 FE FF FF FF");
  EntryHeader back;
  decode_header(rec, HEADER_SIZE, back);
  EXPECT_STREQ(back.name, "ABCDEFGH.TXT");
  EXPECT_EQ(back.packed_size, 0x01020304);
  EXPECT_EQ(back.unpacked_size, -2);
}

TEST(HeaderLayout, NameWithoutNulReadsAsThirteenBytes) {
  Bytes rec = hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 00 00 00 00");
  rec.resize(HEADER_SIZE);
  EntryHeader h;
  decode_header(rec.data(), HEADER_SIZE, h);
  EXPECT_STREQ(h.name, "ABCDEFGHIJKLM");
}

TEST(ReadHeader, WalksEntriesToTheEndMarker) {
  Walk w = walk(archive_bytes({stored("A.C", "xyz"), stored("B.C", "")}));
  EXPECT_EQ(w.names, (std::vector<std::string>{"A.C", "B.C"}));
  EXPECT_EQ(w.out, "");
}

TEST(ReadHeader, EmptyFileAndAbsentStreamHoldNoEntries) {
  EXPECT_TRUE(walk({}).names.empty());
  EntryHeader h;
  EXPECT_FALSE(read_header(nullptr, h));
}


struct RecoveryCase {
  const char* what;
  Bytes prefix;   // bytes before the first entry
  Bytes suffix;   // bytes after the last entry (no end marker is added when set)
  bool warn;
  std::vector<std::string> names;
  std::string out;
};

TEST(ReadHeader, RecoversFromDamage) {
  Bytes one = entry_bytes(stored("A.C", "abc"));
  const RecoveryCase cases[] = {
      {"no end marker", {}, {}, true, {"A.C"}, ""},
      {"rubbish before", hex("01 02 03"), end_marker(), true, {"A.C"},
       "An entry in T.ZUL has a bad header.  3 bytes skipped.\n"},
      {"rubbish before, W", hex("01 02 03"), end_marker(), false, {"A.C"}, ""},
      {"rubbish after", {}, hex("55 66 77 88"), true, {"A.C"},
       "An entry in T.ZUL has a bad header.  4 bytes skipped.\n"},
      {"1A 1A 03 after a bad byte", hex("77 1A"), end_marker(), true, {"A.C"},
       "An entry in T.ZUL has a bad header.  2 bytes skipped.\n"},
      {"marker as the last byte", {}, hex("55 1A"), true, {"A.C"},
       "An entry in T.ZUL has a bad header.  2 bytes skipped.\n"},
      {"method byte as the last byte", {}, hex("55 1A 03"), true, {"A.C"},
       "An entry in T.ZUL has a bad header.  3 bytes skipped.\n"},
  };
  for (const RecoveryCase& c : cases) {
    Bytes a = c.prefix;
    a.insert(a.end(), one.begin(), one.end());
    a.insert(a.end(), c.suffix.begin(), c.suffix.end());
    Walk w = walk(a, c.warn);
    EXPECT_EQ(w.names, c.names) << c.what;
    EXPECT_EQ(w.out, c.out) << c.what;
  }
}

TEST(ReadHeader, OldHeaderWidensToStored) {
  EntrySpec e = stored("OLD.TXT", "hello");
  e.method = 1;
  Bytes a = archive_bytes({e, stored("Z.C", "z")});
  options = Options{};
  first_header = true;
  InStream in;
  open_memory_in(in, a.data(), a.size());
  EntryHeader h;
  ASSERT_TRUE(read_header(&in, h));
  EXPECT_EQ(current_method, METHOD_STORED);
  EXPECT_EQ(h.unpacked_size, 5);
  EXPECT_EQ(h.packed_size, 5);
  EXPECT_EQ(in_tell(in), 25);
  in_skip(in, h.packed_size);
  ASSERT_TRUE(read_header(&in, h));
  EXPECT_STREQ(h.name, "Z.C");
}

TEST(ReadHeader, NegativePackedSizeNeverSeeksBackwards) {
  EntrySpec bad = stored("BAD.C", "");
  bad.packed_size = -100;
  Walk w = walk(archive_bytes({bad, stored("OK.C", "x")}));
  EXPECT_EQ(w.names, (std::vector<std::string>{"BAD.C", "OK.C"}));
}

using ReadHeaderDeath = testing::Test;

TEST(ReadHeaderDeath, NoMarkerAnywhereIsNotAnArchive) {
  EXPECT_EXIT(walk_to_exit(hex("01 02 03 1A 09")), testing::ExitedWithCode(255),
              "\nABORT:- T.ZUL is not an archive\n");
}

TEST(ReadHeaderDeath, MethodWithTopBitIsInvalid) {
  EXPECT_EXIT(walk_to_exit(hex("1A 80")), testing::ExitedWithCode(255),
              "ABORT:- Invalid header in archive T.ZUL");
  EXPECT_EXIT(walk_to_exit(hex("1A")), testing::ExitedWithCode(255),
              "ABORT:- Invalid header in archive T.ZUL");
}

TEST(ReadHeaderDeath, NewerMethodStopsWithExitCode1) {
  Bytes a = entry_bytes(stored("NEW.XYZ", "abc"));
  a[1] = 8;
  EXPECT_EXIT(walk_to_exit(a), testing::ExitedWithCode(1), "");
}

TEST(WriteHeader, EndMarkerIsTwoBytesAndLeavesTheStamp) {
  std::vector<uint8_t> sink;
  OutStream out;
  open_memory_out(out, sink);
  newest_stamp = {};
  current_method = 0;
  EntryHeader h;
  h.date = 0x7000;
  write_header(h, out);
  close_out(out);
  EXPECT_EQ(to_hex(sink), "1A 00");
  EXPECT_EQ(newest_stamp.date, 0);
}

TEST(WriteHeader, NewestStampComparesDateThenTime) {
  std::vector<uint8_t> sink;
  OutStream out;
  open_memory_out(out, sink);
  newest_stamp = {};
  current_method = METHOD_STORED;
  auto write = [&](uint16_t date, uint16_t time) {
    EntryHeader h;
    h.date = date;
    h.time = time;
    write_header(h, out);
    return std::pair<int, int>(newest_stamp.date, newest_stamp.time);
  };
  EXPECT_EQ(write(100, 500), (std::pair<int, int>(100, 500)));
  EXPECT_EQ(write(100, 400), (std::pair<int, int>(100, 500)));
  EXPECT_EQ(write(101, 0), (std::pair<int, int>(101, 0)));
  EXPECT_EQ(write(0xFFFF, 0), (std::pair<int, int>(0xFFFF, 0)));  // unsigned comparison
  close_out(out);
  EXPECT_EQ(sink.size(), 4u * 29);
  EXPECT_EQ(sink[1], METHOD_STORED);
}

}  // namespace
