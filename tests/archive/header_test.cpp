// Entry headers: the exact byte layout, the marker search and its recovery, write_header and
// the writer's newest stamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "support/test_util.h"

namespace {

// What one walk saw. names and methods run in step, except that a walk ended by NEWER_METHOD has
// one name more.
struct Walk {
  std::vector<std::string> names;
  std::vector<int> methods;
  std::vector<int64_t> skips;  // each damage passed over, in bytes
  HeaderStatus last = HeaderStatus::ENTRY;  // what ended the walk
  std::string out;
};

// Walks an archive held in memory as the read-only commands do, standard output captured:
// the header reader prints nothing, whatever it finds.
Walk walk(const Bytes& archive) {
  Walk w;
  ArchiveReader r;
  InStream& in = r.in;
  open_memory_in(in, archive.data(), archive.size());
  testing::internal::CaptureStdout();
  EntryHeader h;
  for (;;) {
    int64_t skipped = 0;
    // skipped goes in as 0 and must come back as -1 when nothing was passed over; a reader that
    // left it alone would add a 0 to skips and fail the tests that expect none.
    w.last = read_header(r, h, skipped);
    // Recorded before the status is looked at, because damage at the end of the file arrives
    // together with END.
    if (skipped >= 0) w.skips.push_back(skipped);
    if (w.last != HeaderStatus::ENTRY) break;
    w.names.push_back(h.name);
    w.methods.push_back(h.method);
    // read_header stops right behind the header, so the body has to be passed here or its bytes
    // would be searched as headers.
    in_skip(in, body_length(h));
  }
  // A header with a newer method still has its name decoded, though the walk cannot go on past it.
  if (w.last == HeaderStatus::NEWER_METHOD) w.names.push_back(h.name);
  std::fflush(stdout);
  w.out = testing::internal::GetCapturedStdout();
  return w;
}

// The body is the text without its closing NUL, so "" gives an empty body. Tests change method or
// packed_size afterwards to get old or damaged entries.
EntrySpec stored(const char* name, const char* text) {
  std::string t = text;
  return EntrySpec{.name = name, .body = Bytes(t.begin(), t.end())};
}

// The record is 27 bytes: 13 of name, 4 of packed size, 2 each of date, time and crc, 4 of
// unpacked size. The bytes from 01 to 0A all differ, so a swapped field or byte order shows, and
// -2 must come out as FE FF FF FF.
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

// All 13 name bytes are letters, so decode_header has to end the string itself. The 17 bytes given
// are padded with zeros to a full record.
TEST(HeaderLayout, NameWithoutNulReadsAsThirteenBytes) {
  Bytes rec = hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 00 00 00 00");
  rec.resize(HEADER_SIZE);
  EntryHeader h;
  decode_header(rec.data(), HEADER_SIZE, h);
  EXPECT_STREQ(h.name, "ABCDEFGHIJKLM");
}

// The empty body of B.C puts the end marker directly behind its header.
TEST(ReadHeader, WalksEntriesToTheEndMarker) {
  Walk w = walk(archive_bytes({stored("A.C", "xyz"), stored("B.C", "")}));
  EXPECT_EQ(w.names, (std::vector<std::string>{"A.C", "B.C"}));
  EXPECT_EQ(w.last, HeaderStatus::END);
  EXPECT_TRUE(w.skips.empty());
  EXPECT_EQ(w.out, "");
}

TEST(ReadHeader, EmptyFileAndAbsentStreamHoldNoEntries) {
  EXPECT_TRUE(walk({}).names.empty());
  EXPECT_EQ(walk({}).last, HeaderStatus::END);
  EntryHeader h;
  int64_t skipped = 0;
  // Nothing was ever opened on this reader; it must read as an empty archive, with -1 for no
  // damage.
  ArchiveReader closed;
  EXPECT_EQ(read_header(closed, h, skipped), HeaderStatus::END);
  EXPECT_EQ(skipped, -1);
}

struct RecoveryCase {
  const char* what;
  Bytes prefix;   // bytes before the first entry
  Bytes suffix;   // bytes after the last entry (no end marker is added when set)
  std::vector<int64_t> skips;
};

// Each case is prefix, one entry, suffix. In 77 1A before the entry, the first 1A is followed by
// the entry's own 1A, which is no method, so the search must try that second 1A afresh: 2 bytes
// skipped. In 55 1A and 55 1A 03 the file ends before a header is complete, so the tail counts
// whole, 2 and 3 bytes. A file that just stops after an entry is a plain END without damage.
TEST(ReadHeader, RecoversFromDamage) {
  Bytes one = entry_bytes(stored("A.C", "abc"));
  const RecoveryCase cases[] = {
      {"no end marker", {}, {}, {}},
      {"rubbish before", hex("01 02 03"), end_marker(), {3}},
      {"rubbish after", {}, hex("55 66 77 88"), {4}},
      {"1A 1A 03 after a bad byte", hex("77 1A"), end_marker(), {2}},
      {"marker as the last byte", {}, hex("55 1A"), {2}},
      {"method byte as the last byte", {}, hex("55 1A 03"), {3}},
      {"rubbish before and after", hex("01 02"), hex("09 1A 09 08"), {2, 4}},
  };
  for (const RecoveryCase& c : cases) {
    Bytes a = c.prefix;
    a.insert(a.end(), one.begin(), one.end());
    a.insert(a.end(), c.suffix.begin(), c.suffix.end());
    Walk w = walk(a);
    EXPECT_EQ(w.names, (std::vector<std::string>{"A.C"})) << c.what;
    EXPECT_EQ(w.skips, c.skips) << c.what;
    EXPECT_EQ(w.last, HeaderStatus::END) << c.what;
    EXPECT_EQ(w.out, "") << c.what;
  }
}

// Method 1 headers carry no unpacked size. The reader fills it from the packed size and reports
// the method as stored, so callers need no case for the old form.
TEST(ReadHeader, OldHeaderWidensToStored) {
  EntrySpec e = stored("OLD.TXT", "hello");
  e.method = 1;
  Bytes a = archive_bytes({e, stored("Z.C", "z")});
  ArchiveReader r;
  InStream& in = r.in;
  open_memory_in(in, a.data(), a.size());
  EntryHeader h;
  int64_t skipped = 0;
  ASSERT_EQ(read_header(r, h, skipped), HeaderStatus::ENTRY);
  EXPECT_EQ(h.method, METHOD_STORED);
  EXPECT_EQ(h.unpacked_size, 5);
  EXPECT_EQ(h.packed_size, 5);
  // 2 bytes of marker and method plus 23 of record: 4 fewer than the 29 of a current header.
  EXPECT_EQ(in_tell(in), 25);
  in_skip(in, h.packed_size);
  ASSERT_EQ(read_header(r, h, skipped), HeaderStatus::ENTRY);
  EXPECT_STREQ(h.name, "Z.C");
}

TEST(ReadHeader, NegativePackedSizeNeverSeeksBackwards) {
  EntrySpec bad = stored("BAD.C", "");
  // The body is really empty, so OK.C starts right behind this header. Skipping by -100 could land
  // on BAD.C again and repeat without end.
  bad.packed_size = -100;
  Walk w = walk(archive_bytes({bad, stored("OK.C", "x")}));
  EXPECT_EQ(w.names, (std::vector<std::string>{"BAD.C", "OK.C"}));
}

// What the commands turn into their fatal messages and exit codes, found without printing.
TEST(ReadHeader, ReportsWhatTheCommandsEndOn) {
  Bytes newer = entry_bytes(stored("NEW.XYZ", "abc"));
  // Byte 0 is the marker and byte 1 the method.
  newer[1] = 8;
  struct Case {
    const char* what;
    Bytes archive;
    HeaderStatus want;
    std::vector<std::string> names;
  } cases[] = {
      {"no marker anywhere", hex("01 02 03 1A 09"), HeaderStatus::NOT_ARCHIVE, {}},
      {"method with the top bit", hex("1A 80"), HeaderStatus::BAD_HEADER, {}},
      {"marker as the only byte", hex("1A"), HeaderStatus::BAD_HEADER, {}},
      {"newer method", newer, HeaderStatus::NEWER_METHOD, {"NEW.XYZ"}},
  };
  for (const Case& c : cases) {
    Walk w = walk(c.archive);
    EXPECT_EQ(w.last, c.want) << c.what;
    EXPECT_EQ(w.names, c.names) << c.what;
    // Before a first entry nothing counts as damage passed over, not even the five bytes of the
    // first case.
    EXPECT_TRUE(w.skips.empty()) << c.what;
    EXPECT_EQ(w.out, "") << c.what;
  }
  // After the first entry, rubbish to the end of the file is damage passed over, not "no
  // archive".
  Bytes a = entry_bytes(stored("A.C", "abc"));
  // The same five bytes as in the first case above, now behind an entry.
  Bytes tail = hex("01 02 03 1A 09");
  a.insert(a.end(), tail.begin(), tail.end());
  Walk w = walk(a);
  EXPECT_EQ(w.last, HeaderStatus::END);
  EXPECT_EQ(w.skips, (std::vector<int64_t>{5}));
}

TEST(WriteHeader, EndMarkerIsTwoBytesAndLeavesTheStamp) {
  std::vector<uint8_t> sink;
  ArchiveWriter out;
  open_memory_out(out.out, sink);
  EntryHeader h;
  h.method = METHOD_END;
  // A date well above the initial 0, so it would show in newest_stamp if the end marker were
  // counted as an entry.
  h.date = 0x7000;
  write_header(h, out);
  close_out(out.out);
  EXPECT_EQ(to_hex(sink), "1A 00");
  EXPECT_EQ(out.newest_stamp.date, 0);
}

TEST(WriteHeader, NewestStampComparesDateThenTime) {
  std::vector<uint8_t> sink;
  ArchiveWriter out;
  open_memory_out(out.out, sink);
  // Every call goes to the same writer, so each result depends on the calls before it.
  auto write = [&](uint16_t date, uint16_t time) {
    EntryHeader h;
    h.method = METHOD_STORED;
    h.date = date;
    h.time = time;
    write_header(h, out);
    return std::pair<int, int>(out.newest_stamp.date, out.newest_stamp.time);
  };
  EXPECT_EQ(write(100, 500), (std::pair<int, int>(100, 500)));
  // An earlier time on the same date leaves the stamp alone; on the next line a later date wins
  // although its time is 0.
  EXPECT_EQ(write(100, 400), (std::pair<int, int>(100, 500)));
  EXPECT_EQ(write(101, 0), (std::pair<int, int>(101, 0)));
  EXPECT_EQ(write(0xFFFF, 0), (std::pair<int, int>(0xFFFF, 0)));  // unsigned comparison
  close_out(out.out);
  // Each header is written in full, 2 + 27 bytes, whether or not it moved the stamp.
  EXPECT_EQ(sink.size(), 4u * 29);
  EXPECT_EQ(sink[1], METHOD_STORED);
}

}  // namespace

namespace {

struct StepCase {
  const char* what;
  Bytes archive;
  std::vector<HeaderStep> steps;  // up to and including the first that is not ENTRY or STRAY
};

// The counting step meets damage without searching past it: each stray byte is one step, an
// entry whose header or body runs past the end is TRUNCATED, and a method is taken as read.
TEST(ReadHeaderStep, CountsDamageWithoutRecovering) {
  using S = HeaderStep;
  const Bytes two = archive_bytes({stored("A.TXT", "hello"), stored("B.C", "b")});
  EntrySpec old = stored("OLD.TXT", "hello");
  old.method = 1;
  Bytes stray = two;
  stray.insert(stray.begin(), {0x41, 0x42});
  // Ends 3 bytes into the 5 of "hello": the header is whole, but the body it announces does not
  // fit.
  Bytes cut_body(two.begin(), two.begin() + 2 + HEADER_SIZE + 3);
  Bytes cut_header(two.begin(), two.begin() + 2 + 10);
  // A lone marker is TRUNCATED here, where read_header calls the same byte BAD_HEADER.
  Bytes no_method(two.begin(), two.begin() + 1);
  const StepCase cases[] = {
      {"two entries", two, {S::ENTRY, S::ENTRY, S::END}},
      {"two stray bytes first", stray, {S::STRAY, S::STRAY, S::ENTRY, S::ENTRY, S::END}},
      {"body cut", cut_body, {S::TRUNCATED}},
      {"header cut", cut_header, {S::TRUNCATED}},
      {"marker alone", no_method, {S::TRUNCATED}},
      {"old header", archive_bytes({old}), {S::ENTRY, S::END}},
  };
  for (const StepCase& c : cases) {
    InStream in;
    open_memory_in(in, c.archive.data(), c.archive.size());
    // The step needs the whole length to tell that a body would run past the end.
    const int64_t length = static_cast<int64_t>(c.archive.size());
    std::vector<HeaderStep> got;
    EntryHeader h;
    for (;;) {
      const HeaderStep s = read_header_step(in, length, h);
      got.push_back(s);
      if (s == S::ENTRY) {
        if (c.archive == archive_bytes({old})) {
          EXPECT_EQ(h.method, METHOD_OLD_STORED);  // taken as read, not widened
          EXPECT_EQ(in_tell(in), 25);
        }
        // After ENTRY the stream stands at the body, which must be passed; a STRAY step has
        // already used up its byte, so the loop just asks again.
        in_skip(in, body_length(h));
      } else if (s != S::STRAY) {
        break;
      }
    }
    EXPECT_EQ(got, c.steps) << c.what;
  }
}

}  // namespace
