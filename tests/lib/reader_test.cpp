// libzul's reading side: walking entries with their fields, reading them back with the
// checksum checked, and what damage, truncation and misuse come to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/codec_data.h"
#include "support/test_util.h"
#include "zul/archive.h"

namespace {

using zul::Status;

// Everything next_entry and read_entry give for one archive, in order.
struct Walked {
  std::vector<zul::Entry> entries;
  std::vector<Status> reads;  // read_entry's status per entry
  std::vector<Bytes> bodies;
  Status last = Status::ok;   // what ended the walk
  int64_t last_skipped = 0;
};

// The walk of a strict reader unless `flags` asks for recovery; a failed open ends it there.
Walked walk(const std::string& path, unsigned flags = 0, bool read = true) {
  Walked w;
  zul::Reader r;
  if ((w.last = zul::open_reader(r, path, flags)) != Status::ok) return w;
  zul::Entry e;
  while ((w.last = zul::next_entry(r, e)) == Status::ok) {
    w.entries.push_back(e);
    if (!read) continue;
    Bytes b;
    w.reads.push_back(zul::read_entry(r, e, b));
    w.bodies.push_back(b);
  }
  w.last_skipped = e.skipped;
  return w;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Reading : public testing::Test {
 protected:
  TempDir dir;
  std::string archive = dir.file("T.ZUL");  // the name zul gives a new archive "t"
};

TEST_F(Reading, WalksEveryEntryWithItsHeader) {
  EntrySpec a = text_entry("A.TXT", "alpha", 0x5021, 0x6000);
  EntrySpec old{.name = "OLD.DAT", .method = 1, .body = text_bytes("one two")};
  EntrySpec b = text_entry("B.TXT", "", 0x4E21, 0x0001);
  write_file(archive, archive_bytes({a, old, b}));
  const Walked w = walk(archive);
  EXPECT_EQ(w.last, Status::end);
  ASSERT_EQ(w.entries.size(), 3u);
  const zul::Entry& e = w.entries[0];
  EXPECT_EQ(e.name, "A.TXT");
  EXPECT_EQ(e.method, zul::METHOD_STORED);
  EXPECT_EQ(e.packed_size, 5);
  EXPECT_EQ(e.unpacked_size, 5);
  EXPECT_EQ(e.date, 0x5021);
  EXPECT_EQ(e.time, 0x6000);
  EXPECT_EQ(e.crc, crc_of(text_bytes("alpha")));
  EXPECT_EQ(e.skipped, 0);
  EXPECT_EQ(e.body_offset, 2 + 27);
  // The old 23-byte header reads as a stored entry of its packed size.
  EXPECT_EQ(w.entries[1].name, "OLD.DAT");
  EXPECT_EQ(w.entries[1].method, zul::METHOD_STORED);
  EXPECT_EQ(w.entries[1].unpacked_size, 7);
  EXPECT_EQ(w.entries[1].body_offset, 2 + 27 + 5 + 2 + 23);
  EXPECT_EQ(w.bodies, (std::vector<Bytes>{text_bytes("alpha"), text_bytes("one two"), Bytes{}}));
  EXPECT_EQ(w.reads, std::vector<Status>(3, Status::ok));
  // Walking without reading passes over the bodies to the same entries.
  EXPECT_EQ(walk(archive, 0, false).entries.size(), 3u);
}

TEST_F(Reading, EmptyFilesAndMissingOnes) {
  write_file(archive, Bytes{});
  EXPECT_EQ(walk(archive).last, Status::not_archive);  // no entry marker begins it
  EXPECT_EQ(walk(archive, zul::OPEN_RECOVER).last, Status::end);
  write_file(archive, end_marker());
  EXPECT_EQ(walk(archive).last, Status::end);
  zul::Reader r;
  EXPECT_EQ(zul::open_reader(r, dir.file("none.zul")), Status::cannot_open);
  EXPECT_EQ(zul::open_reader(r, dir.path), Status::cannot_open);  // a directory
  zul::Entry e;
  EXPECT_EQ(zul::next_entry(r, e), Status::not_open);
  Bytes b;
  EXPECT_EQ(zul::read_entry(r, e, b), Status::not_open);
}

// Nothing after the end marker is read; the end stays the end.
TEST_F(Reading, EndMarkerEndsTheWalkForGood) {
  Bytes bytes = archive_bytes({text_entry("A", "a")});
  Bytes more = entry_bytes(text_entry("B", "b"));
  bytes.insert(bytes.end(), more.begin(), more.end());
  write_file(archive, bytes);
  zul::Reader r;
  ASSERT_EQ(zul::open_reader(r, archive), Status::ok);
  zul::Entry e;
  EXPECT_EQ(zul::next_entry(r, e), Status::ok);
  EXPECT_EQ(zul::next_entry(r, e), Status::end);
  EXPECT_EQ(zul::next_entry(r, e), Status::end);
}

TEST_F(Reading, BadChecksumDeliversTheBytes) {
  EntrySpec bad = text_entry("BAD.TXT", "what was stored");
  bad.crc = 0x1234;
  write_file(archive, archive_bytes({bad, text_entry("GOOD.TXT", "fine")}));
  const Walked w = walk(archive);
  EXPECT_EQ(w.reads, (std::vector<Status>{Status::bad_crc, Status::ok}));
  EXPECT_EQ(w.bodies[0], text_bytes("what was stored"));
  EXPECT_EQ(w.bodies[1], text_bytes("fine"));
}

// Damage where a header should be is passed over to the next marker with a method of 0 to
// 7, and counted; the walk ends only where it cannot go on.
TEST_F(Reading, DamageIsPassedOverAndCounted) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t entries;
    std::vector<int64_t> skipped;  // per entry
    Status last;
    int64_t last_skipped;
  };
  const Bytes a = entry_bytes(text_entry("A.TXT", "aaa"));
  const Bytes b = entry_bytes(text_entry("B.TXT", "bbbb"));
  const Case cases[] = {
      {"rubbish before the first entry", joined({hex("01 02 03"), a, end_marker()}), 1, {3},
       Status::end, 0},
      {"rubbish between entries", joined({a, hex("55 1A 1A"), b, end_marker()}), 2, {0, 3},
       Status::end, 0},
      {"rubbish after the last entry", joined({a, hex("00 01 02 03 04")}), 1, {0}, Status::end, 5},
      {"no archive at all", hex("50 4B 03 04 00 00"), 0, {}, Status::not_archive, 0},
      {"a method of 128", joined({a, hex("1A 80"), b}), 1, {0}, Status::bad_header, 0},
      {"a marker as the last byte", joined({a, hex("1A")}), 1, {0}, Status::bad_header, 0},
      {"a method of a newer version", joined({a, hex("1A 08"), b}), 1, {0}, Status::newer_method, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(archive, c.bytes);
    const Walked w = walk(archive, zul::OPEN_RECOVER);
    ASSERT_EQ(w.entries.size(), c.entries);
    for (size_t i = 0; i < c.entries; ++i) EXPECT_EQ(w.entries[i].skipped, c.skipped[i]);
    EXPECT_EQ(w.reads, std::vector<Status>(c.entries, Status::ok));
    EXPECT_EQ(w.last, c.last);
    EXPECT_EQ(w.last_skipped, c.last_skipped);
  }
}

// A walk that cannot go on says so again on every later call; a newer method names its entry.
TEST_F(Reading, StopsForGoodAtANewerMethod) {
  Bytes bytes = hex("1A 09");
  const std::string name = "NEW.FMT";
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.resize(2 + 27, 0);
  write_file(archive, bytes);
  zul::Reader r;
  ASSERT_EQ(zul::open_reader(r, archive), Status::ok);
  zul::Entry e;
  EXPECT_EQ(zul::next_entry(r, e), Status::newer_method);
  EXPECT_EQ(e.name, "NEW.FMT");
  EXPECT_EQ(e.method, 9);
  EXPECT_EQ(zul::next_entry(r, e), Status::newer_method);
}

TEST_F(Reading, TruncatedEntriesDeliverWhatIsThere) {
  // The body runs past the end of the file.
  EntrySpec cut = text_entry("CUT.TXT", "only this");
  cut.packed_size = 100;
  cut.unpacked_size = 100;
  write_file(archive, archive_bytes({text_entry("A.TXT", "a"), cut}));
  Walked w = walk(archive);
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_EQ(w.reads, (std::vector<Status>{Status::ok, Status::truncated}));
  // What was there, and the end marker after it, which the header counted as body.
  EXPECT_EQ(w.bodies[1], joined({text_bytes("only this"), end_marker()}));
  EXPECT_EQ(w.last, Status::end);
  // The header itself cut short.
  Bytes bytes = entry_bytes(text_entry("A.TXT", "a"));
  Bytes half = entry_bytes(text_entry("H.TXT", "hhh"));
  bytes.insert(bytes.end(), half.begin(), half.begin() + 12);
  write_file(archive, bytes);
  w = walk(archive);
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_EQ(w.reads, (std::vector<Status>{Status::ok, Status::truncated}));
  EXPECT_EQ(w.last, Status::end);
}

TEST_F(Reading, OnlyTheCurrentEntryIsRead) {
  write_file(archive, archive_bytes({text_entry("A.TXT", "a"), text_entry("B.TXT", "b")}));
  zul::Reader r;
  ASSERT_EQ(zul::open_reader(r, archive), Status::ok);
  zul::Entry a, b;
  ASSERT_EQ(zul::next_entry(r, a), Status::ok);
  Bytes bytes = {1, 2};
  EXPECT_EQ(zul::read_entry(r, a, bytes), Status::ok);
  EXPECT_EQ(bytes, text_bytes("a"));
  EXPECT_EQ(zul::read_entry(r, a, bytes), Status::not_current);  // read already
  EXPECT_EQ(bytes, text_bytes("a"));  // and left alone
  ASSERT_EQ(zul::next_entry(r, b), Status::ok);
  EXPECT_EQ(zul::read_entry(r, a, bytes), Status::not_current);  // no longer the current one
  EXPECT_EQ(zul::read_entry(r, b, bytes), Status::ok);
  EXPECT_EQ(bytes, text_bytes("b"));
  zul::close_reader(r);
  EXPECT_EQ(zul::read_entry(r, b, bytes), Status::not_open);
}

// Entries packed by zul itself, every method of it, read back to their files' bytes.
TEST_F(Reading, ReadsWhatZulPacked) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"CRUNCH.TXT", text_like(40000, 1)},
      {"PACK.DAT", [] {  // runs of bytes that never repeat: only run-length packing gains
         Bytes b;
         for (int v = 1; v <= 40; ++v) b.insert(b.end(), 100 + v, static_cast<uint8_t>(v * 5));
         return b;
       }()},
      {"RANDOM.BIN", random_bytes(500, 2)},
      {"SQUEEZE.DAT", [] {
         TestRng rng(3);
         Bytes b(3000);
         for (auto& c : b) c = "abcd"[rng.below(4)];
         return b;
       }()},
  };
  for (const auto& [name, data] : files) write_file(dir.file(name), data);
  RunResult run = run_zul(dir.path, {"an", "t", "*.*"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const Walked w = walk(archive);
  ASSERT_EQ(w.entries.size(), files.size());
  std::vector<int> methods;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(w.entries[i].name, files[i].first);
    EXPECT_EQ(w.reads[i], Status::ok);
    EXPECT_TRUE(w.bodies[i] == files[i].second) << files[i].first;
    methods.push_back(w.entries[i].method);
  }
  EXPECT_EQ(methods, (std::vector<int>{zul::METHOD_CRUNCHED, zul::METHOD_PACKED,
                                       zul::METHOD_STORED, zul::METHOD_SQUEEZED}));
}

struct Collected {
  Bytes bytes;
  int calls = 0;
  int refuse_after = -1;  // calls to take before refusing (-1: never)
};

bool collect(void* context, const uint8_t* data, size_t size) {
  auto* c = static_cast<Collected*>(context);
  if (c->calls == c->refuse_after) return false;
  ++c->calls;
  c->bytes.insert(c->bytes.end(), data, data + size);
  return true;
}

TEST_F(Reading, SinkTakesTheBytesInBlocks) {
  const Bytes big = random_bytes(600 * 1024, 4);  // more than one 256 KiB block
  write_file(archive, archive_bytes({EntrySpec{.name = "BIG.BIN", .body = big},
                                     text_entry("C.TXT", "after")}));
  zul::Reader r;
  ASSERT_EQ(zul::open_reader(r, archive), Status::ok);
  zul::Entry e;
  ASSERT_EQ(zul::next_entry(r, e), Status::ok);
  Collected all;
  EXPECT_EQ(zul::read_entry(r, e, collect, &all), Status::ok);
  EXPECT_TRUE(all.bytes == big);
  EXPECT_EQ(all.calls, 3);
  // A sink that refuses gets nothing more, and the walk goes on with the next entry.
  ASSERT_EQ(zul::open_reader(r, archive), Status::ok);
  ASSERT_EQ(zul::next_entry(r, e), Status::ok);
  Collected some;
  some.refuse_after = 1;
  EXPECT_EQ(zul::read_entry(r, e, collect, &some), Status::sink_failed);
  EXPECT_EQ(some.calls, 1);
  EXPECT_EQ(some.bytes.size(), 256u * 1024);
  ASSERT_EQ(zul::next_entry(r, e), Status::ok);
  EXPECT_EQ(e.name, "C.TXT");
  Bytes after;
  EXPECT_EQ(zul::read_entry(r, e, after), Status::ok);
  EXPECT_EQ(after, text_bytes("after"));
}

// A squeezed entry whose tree is damaged: nothing comes of it, the next entry still reads.
TEST_F(Reading, MalformedBodyIsBadData) {
  EntrySpec bad{.name = "BAD.SQ", .method = 4, .body = hex("FF 7F 00 00"), .unpacked_size = 10};
  write_file(archive, archive_bytes({bad, text_entry("OK.TXT", "ok")}));
  const Walked w = walk(archive);
  EXPECT_EQ(w.reads, (std::vector<Status>{Status::bad_data, Status::ok}));
  EXPECT_EQ(w.bodies[1], text_bytes("ok"));
}

TEST(Stamps, ConvertBothWays) {
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(zul::to_dos_stamp(local_time(2021, 3, 4, 5, 6, 7), date, time));
  EXPECT_EQ(date, dos_date(2021, 3, 4));
  EXPECT_EQ(time, dos_time(5, 6, 6));  // seconds rounded down to even
  EXPECT_EQ(zul::from_dos_stamp(date, time), local_time(2021, 3, 4, 5, 6, 6));
  ASSERT_TRUE(zul::to_dos_stamp(local_time(1975, 1, 1, 0, 0, 0), date, time));
  EXPECT_EQ(date, dos_date(1980, 1, 1));
  EXPECT_EQ(time, 0);
}

TEST(Statuses, EachHasAText) {
  for (int s = static_cast<int>(Status::ok); s <= static_cast<int>(Status::memory_limit); ++s)
    EXPECT_STRNE(zul::status_text(static_cast<Status>(s)), "unknown status") << s;
  EXPECT_STREQ(zul::version(), ZUL_VERSION);
}

}  // namespace
