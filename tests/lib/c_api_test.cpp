// libzul's C interface as a C caller meets it: pinned statuses and versions, strict opening,
// errors naming their file, entries sized by the caller, reads bounded by the declared size,
// pulling, stamps and names checked, packed entries copied, store-only packing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "zul/archive.h"
#include "zul/zul.h"
#include "handles.h"

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// How far a walk got: its entries' names and the status that ended it.
struct Walk {
  zul_status opened = ZUL_OK;
  std::vector<std::string> names;
  zul_status last = ZUL_OK;
};

Walk walk_memory(const Bytes& bytes, unsigned flags) {
  Handles h;
  Walk w;
  if ((w.opened = zul_open_memory(h.r, bytes.data(), bytes.size(), flags)) != ZUL_OK) return w;
  zul_entry e = ZUL_ENTRY_INIT;
  while ((w.last = zul_next_entry(h.r, &e)) == ZUL_OK) w.names.push_back(e.name);
  return w;
}

// The unpacked bytes of every entry, pulled `chunk` bytes at a time, and each pull's end.
struct Pulled {
  std::vector<Bytes> bodies;
  std::vector<int64_t> ends;  // 0, or the negative status the pulling ended with
};

Pulled pull_all(zul_reader* r, size_t chunk) {
  Pulled p;
  zul_entry e = ZUL_ENTRY_INIT;
  while (zul_next_entry(r, &e) == ZUL_OK) {
    Bytes body;
    std::vector<uint8_t> buf(chunk);
    int64_t n;
    while ((n = zul_read(r, buf.data(), buf.size())) > 0) body.insert(body.end(), buf.begin(), buf.begin() + n);
    p.bodies.push_back(body);
    p.ends.push_back(n);
  }
  return p;
}

class CApi : public testing::Test {
 protected:
  TempDir dir;
  std::string archive = dir.file("T.ZUL");
};

TEST(CVersion, MacrosStatusesAndLibraryAgree) {
  EXPECT_EQ(zul_version_number(), ZUL_VERSION_NUMBER);
  EXPECT_EQ(std::string(zul_version()), std::to_string(ZUL_VERSION_MAJOR) + "." +
                                            std::to_string(ZUL_VERSION_MINOR) + "." +
                                            std::to_string(ZUL_VERSION_PATCH));
  EXPECT_STREQ(zul_version(), ZUL_VERSION);  // the project's version, which the build sets
  // The values callers compiled against stay what they were.
  const std::pair<int, int> pinned[] = {
      {ZUL_OK, 0},          {ZUL_END, 1},          {ZUL_CANNOT_OPEN, 2},   {ZUL_READ_FAILED, 3},
      {ZUL_NOT_ARCHIVE, 4}, {ZUL_BAD_HEADER, 5},   {ZUL_NEWER_METHOD, 6},  {ZUL_TRUNCATED, 7},
      {ZUL_BAD_CRC, 8},     {ZUL_BAD_DATA, 9},     {ZUL_NOT_CURRENT, 10},  {ZUL_SINK_FAILED, 11},
      {ZUL_BAD_NAME, 12},   {ZUL_OUT_OF_ORDER, 13}, {ZUL_TOO_LARGE, 14},   {ZUL_FILE_CHANGED, 15},
      {ZUL_WRITE_FAILED, 16}, {ZUL_NOT_OPEN, 17},  {ZUL_NO_MEMORY, 18},    {ZUL_BAD_STAMP, 19},
      {ZUL_BAD_ARGUMENT, 20}, {ZUL_MEMORY_LIMIT, 21}};
  for (const auto& [value, fixed] : pinned) {
    EXPECT_EQ(value, fixed);
    EXPECT_STRNE(zul_status_text(value), "unknown status") << value;
    EXPECT_EQ(static_cast<int>(static_cast<zul::Status>(value)), value);
  }
  EXPECT_STREQ(zul_status_text(22), "unknown status");
  EXPECT_STREQ(zul_status_text(-1), "unknown status");
}

// Data that does not begin with an entry marker is no archive, and damage after an entry
// ends the walk, unless recovery is asked for.
TEST(COpening, IsStrictUnlessRecoveryIsAsked) {
  const Bytes a = entry_bytes(text_entry("A.TXT", "aaa"));
  // A zip file whose compressed bytes happen to hold an entry marker and a method of 2,
  // followed by what would read as a name of 0xFF bytes and negative sizes.
  const Bytes zip = joined({hex("50 4B 03 04 14 00 00 00 08 00"), Bytes(20, 0x9C), hex("1A 02"),
                            Bytes(27, 0xFF), hex("50 4B 05 06")});
  const std::string binary_name(13, '\xFF');  // the whole name field: no NUL in it
  struct Case {
    const char* what;
    Bytes bytes;
    Walk strict, recovering;
  };
  const Case cases[] = {
      {"a zip file", zip, {ZUL_NOT_ARCHIVE, {}, ZUL_OK}, {ZUL_OK, {binary_name}, ZUL_END}},
      {"empty", Bytes{}, {ZUL_NOT_ARCHIVE, {}, ZUL_OK}, {ZUL_OK, {}, ZUL_END}},
      {"rubbish first", joined({hex("01 02"), a, end_marker()}), {ZUL_NOT_ARCHIVE, {}, ZUL_OK},
       {ZUL_OK, {"A.TXT"}, ZUL_END}},
      {"rubbish between", joined({a, hex("55 1A 1A"), entry_bytes(text_entry("B", "b")), end_marker()}),
       {ZUL_OK, {"A.TXT"}, ZUL_BAD_HEADER}, {ZUL_OK, {"A.TXT", "B"}, ZUL_END}},
      {"rubbish at the end", joined({a, hex("00 01 02")}), {ZUL_OK, {"A.TXT"}, ZUL_BAD_HEADER},
       {ZUL_OK, {"A.TXT"}, ZUL_END}},
      {"sound", joined({a, end_marker()}), {ZUL_OK, {"A.TXT"}, ZUL_END}, {ZUL_OK, {"A.TXT"}, ZUL_END}},
      {"the end marker alone", end_marker(), {ZUL_OK, {}, ZUL_END}, {ZUL_OK, {}, ZUL_END}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const unsigned flags : {0u, ZUL_OPEN_RECOVER}) {
      const Walk& want = flags ? c.recovering : c.strict;
      const Walk got = walk_memory(c.bytes, flags);
      EXPECT_EQ(got.opened, want.opened) << flags;
      EXPECT_EQ(got.names, want.names) << flags;
      EXPECT_EQ(got.last, want.last) << flags;
    }
  }
}

TEST_F(CApi, AFileOpensAsItsBytesInMemoryDo) {
  const Bytes bytes = archive_bytes({text_entry("A.TXT", "alpha"), text_entry("B.TXT", "beta")});
  write_file(archive, bytes);
  Handles h;
  ASSERT_EQ(zul_open_path(h.r, archive.c_str(), 0), ZUL_OK);
  const Pulled from_file = pull_all(h.r, 3);
  ASSERT_EQ(zul_open_memory(h.r, bytes.data(), bytes.size(), 0), ZUL_OK);
  const Pulled from_memory = pull_all(h.r, 4096);
  EXPECT_EQ(from_file.bodies, (std::vector<Bytes>{text_bytes("alpha"), text_bytes("beta")}));
  EXPECT_EQ(from_memory.bodies, from_file.bodies);
  EXPECT_EQ(from_file.ends, (std::vector<int64_t>{0, 0}));
}

TEST_F(CApi, FailuresKeepTheirErrnoAndNameTheFile) {
  Handles h;
  const std::string missing = dir.file("none.zul");
  EXPECT_EQ(zul_open_path(h.r, missing.c_str(), 0), ZUL_CANNOT_OPEN);
  EXPECT_EQ(zul_last_errno(h.r), ENOENT);
  EXPECT_EQ(std::string(zul_last_error(h.r)), "cannot open: " + missing + ": " + std::strerror(ENOENT));
  write_file(archive, hex("50 4B 03 04"));
  EXPECT_EQ(zul_open_path(h.r, archive.c_str(), 0), ZUL_NOT_ARCHIVE);
  EXPECT_EQ(zul_last_errno(h.r), 0);
  EXPECT_EQ(std::string(zul_last_error(h.r)), "not an archive: " + archive);
  write_file(archive, archive_bytes({}));
  EXPECT_EQ(zul_open_path(h.r, archive.c_str(), 0), ZUL_OK);
  EXPECT_STREQ(zul_last_error(h.r), "");  // success clears it
  // A writer that cannot create its file says which and why.
  const std::string nowhere = dir.file("no/such/dir/x.zul");
  EXPECT_EQ(zul_create_path(h.w, nowhere.c_str()), ZUL_CANNOT_OPEN);
  EXPECT_EQ(zul_writer_last_errno(h.w), ENOENT);
  EXPECT_NE(std::string(zul_writer_last_error(h.w)).find(nowhere), std::string::npos);
  EXPECT_EQ(zul_last_errno(nullptr), 0);
  EXPECT_STREQ(zul_last_error(nullptr), "");
}

// The library fills the caller's entry up to the size the caller states, never beyond.
TEST_F(CApi, EntriesAreFilledUpToTheCallersSize) {
  const Bytes bytes = archive_bytes({text_entry("A.TXT", "alpha", 0x5021, 0x6000)});
  Handles h;
  struct Later {  // a caller built against a header with one more field
    zul_entry e;
    uint64_t added_later;
  } later;
  std::memset(&later, 0xEE, sizeof later);
  later.e.size = sizeof later - 4;  // what it claims reaches into the later field
  ASSERT_EQ(zul_open_memory(h.r, bytes.data(), bytes.size(), 0), ZUL_OK);
  ASSERT_EQ(zul_next_entry(h.r, &later.e), ZUL_OK);
  EXPECT_STREQ(later.e.name, "A.TXT");
  EXPECT_EQ(later.e.size, sizeof later - 4);
  EXPECT_EQ(later.e.unpacked_size, 5);
  EXPECT_EQ(later.e.time, 0x6000);
  EXPECT_EQ(later.added_later, 0xEEEEEEEEEEEEEEEEu);  // untouched
  // A size too small for the fields every version has is refused.
  zul_entry small = ZUL_ENTRY_INIT;
  small.size = offsetof(zul_entry, skipped);
  ASSERT_EQ(zul_open_memory(h.r, bytes.data(), bytes.size(), 0), ZUL_OK);
  EXPECT_EQ(zul_next_entry(h.r, &small), ZUL_BAD_ARGUMENT);
  EXPECT_EQ(zul_next_entry(h.r, nullptr), ZUL_BAD_ARGUMENT);
}

// An entry whose body unpacks past its declared size gives that many bytes and bad data:
// a small crunched body claiming little never fills memory with what it unpacks to.
TEST_F(CApi, ReadsStopAtTheDeclaredSize) {
  const Bytes zeros(1 << 20, 0);
  {
    zul::Writer w;
    ASSERT_EQ(zul::create_writer(w, archive), zul::Status::ok);
    ASSERT_EQ(zul::add_buffer(w, "ZEROS", zeros.data(), zeros.size(), 0x5021, 0), zul::Status::ok);
    ASSERT_EQ(zul::finish_writer(w), zul::Status::ok);
  }
  Bytes bytes = read_file(archive);
  ASSERT_GT(bytes[1], ZUL_METHOD_STORED);
  ASSERT_LT(bytes.size(), 20000u);
  bytes[25] = 100;  // unpacked size, little-endian at 2 + 13 + 4 + 2 + 2 + 2
  bytes[26] = bytes[27] = bytes[28] = 0;
  write_file(archive, bytes);
  zul::Reader r;
  ASSERT_EQ(zul::open_reader(r, archive), zul::Status::ok);
  zul::Entry e;
  ASSERT_EQ(zul::next_entry(r, e), zul::Status::ok);
  ASSERT_EQ(e.unpacked_size, 100);
  Bytes body = {9};
  EXPECT_EQ(zul::read_entry(r, e, body), zul::Status::bad_data);
  EXPECT_EQ(body, Bytes(100, 0));
  EXPECT_NE(zul::last_error(r).find(archive), std::string::npos) << zul::last_error(r);
  // Pulling holds no more either.
  Handles h;
  ASSERT_EQ(zul_open_memory(h.r, bytes.data(), bytes.size(), 0), ZUL_OK);
  const Pulled p = pull_all(h.r, 64);
  ASSERT_EQ(p.bodies.size(), 1u);
  EXPECT_EQ(p.bodies[0], Bytes(100, 0));
  EXPECT_EQ(p.ends[0], -ZUL_BAD_DATA);
}

TEST_F(CApi, PullingEndsWithTheEntrysStatus) {
  EntrySpec bad = text_entry("BAD.TXT", "what was stored");
  bad.crc = 0x1234;
  const Bytes bytes = archive_bytes({bad, text_entry("GOOD.TXT", "fine")});
  Handles h;
  ASSERT_EQ(zul_open_memory(h.r, bytes.data(), bytes.size(), 0), ZUL_OK);
  char buf[8];
  EXPECT_EQ(zul_read(h.r, buf, sizeof buf), -ZUL_NOT_CURRENT);  // no entry yet
  const Pulled p = pull_all(h.r, 1);
  EXPECT_EQ(p.bodies, (std::vector<Bytes>{text_bytes("what was stored"), text_bytes("fine")}));
  EXPECT_EQ(p.ends, (std::vector<int64_t>{-ZUL_BAD_CRC, 0}));
  EXPECT_EQ(zul_read(h.r, buf, sizeof buf), -ZUL_NOT_CURRENT);  // the walk is over
  // An entry pulled is read: it cannot be read again by the sink.
  ASSERT_EQ(zul_open_memory(h.r, bytes.data(), bytes.size(), 0), ZUL_OK);
  zul_entry e = ZUL_ENTRY_INIT;
  ASSERT_EQ(zul_next_entry(h.r, &e), ZUL_OK);
  EXPECT_EQ(zul_read(h.r, buf, 3), 3);
  EXPECT_EQ(zul_read_entry(h.r, &e, [](void*, const uint8_t*, size_t) { return 1; }, nullptr),
            ZUL_NOT_CURRENT);
}

TEST_F(CApi, StampsAreChecked) {
  Handles h;
  ASSERT_EQ(zul_create_path(h.w, archive.c_str()), ZUL_OK);
  struct Case {
    uint16_t date, time;
    zul_status want;
  };
  const Case cases[] = {
      {0, 0, ZUL_BAD_STAMP},                                       // day 0 and month 0
      {static_cast<uint16_t>(dos_date(2020, 1, 1) & ~0x1Fu), 0, ZUL_BAD_STAMP},  // day 0
      {static_cast<uint16_t>((40 << 9) | (13 << 5) | 1), 0, ZUL_BAD_STAMP},  // month 13
      {dos_date(2021, 2, 29), 0, ZUL_BAD_STAMP},                   // not a leap year
      {dos_date(2021, 4, 31), 0, ZUL_BAD_STAMP},
      {0x5021, static_cast<uint16_t>(24 << 11), ZUL_BAD_STAMP},    // hour 24
      {0x5021, static_cast<uint16_t>(60 << 5), ZUL_BAD_STAMP},     // minute 60
      {0x5021, 30, ZUL_BAD_STAMP},                                 // 60 seconds
      {dos_date(2020, 2, 29), dos_time(23, 59, 58), ZUL_OK},
      {dos_date(2107, 12, 31), 0, ZUL_OK},
  };
  char name[] = "A0";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.date) + " " + std::to_string(c.time));
    EXPECT_EQ(zul_add_buffer(h.w, name, "x", 1, c.date, c.time, nullptr), c.want);
    EXPECT_EQ(zul_stamp_is_valid(c.date, c.time), c.want == ZUL_OK ? 1 : 0);
    int64_t when = 0;
    EXPECT_EQ(zul_from_dos_stamp(c.date, c.time, &when), c.want);
    ++name[1];
  }
  // Seconds since the epoch, through the C and the C++ call.
  zul_entry added = ZUL_ENTRY_INIT;
  ASSERT_EQ(zul_add_buffer_at(h.w, "B", "b", 1, local_time(2021, 3, 4, 5, 6, 7), &added), ZUL_OK);
  EXPECT_EQ(added.date, dos_date(2021, 3, 4));
  EXPECT_EQ(added.time, dos_time(5, 6, 6));
  EXPECT_EQ(zul_finish(h.w), ZUL_OK);
  zul::Writer w;
  ASSERT_EQ(zul::create_writer(w, archive), zul::Status::ok);
  zul::Entry e;
  ASSERT_EQ(zul::add_buffer_at(w, "C", "c", 1, local_time(1975, 1, 1, 0, 0, 0), &e), zul::Status::ok);
  EXPECT_EQ(e.date, dos_date(1980, 1, 1));
  EXPECT_EQ(zul::add_buffer(w, "D", "d", 1, 0, 0), zul::Status::bad_stamp);
  EXPECT_EQ(zul::from_dos_stamp(0, 0), static_cast<std::time_t>(-1));
}

TEST(CNames, StoredNamesAndSafeNames) {
  const std::pair<const char*, const char*> stored[] = {
      {"readme.text", "README.TEX"}, {"longfilename", "LONGFILE"}, {"a.b.c", "A.B.C"},
      {"Notes.TXT", "NOTES.TXT"},    {"x", "X"}};
  for (const auto& [name, want] : stored) {
    char out[13];
    EXPECT_EQ(zul_stored_name(name, out), ZUL_OK) << name;
    EXPECT_STREQ(out, want);
    std::string made;
    EXPECT_EQ(zul::stored_name(name, made), zul::Status::ok);
    EXPECT_EQ(made, want);
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "tab\there", "del\x7f"}) {
    char out[13] = "unchanged";
    EXPECT_EQ(zul_stored_name(bad, out), ZUL_BAD_NAME) << bad;
    EXPECT_STREQ(out, "");
    EXPECT_EQ(zul_name_is_safe(bad), 0) << bad;
    EXPECT_FALSE(zul::name_is_safe(bad));
  }
  for (const char* good : {"A.TXT", "\x80.BIN", "NO-DOT", "..A"}) EXPECT_EQ(zul_name_is_safe(good), 1) << good;
  EXPECT_EQ(zul_name_is_safe(nullptr), 0);
  EXPECT_EQ(zul_stored_name(nullptr, nullptr), ZUL_BAD_ARGUMENT);
  EXPECT_LT(zul_compare_names("A", "A.C"), 0);
  EXPECT_LT(zul_compare_names("\x80", "A"), 0);  // signed bytes: high ones first
  EXPECT_GT(zul_compare_names("B", "A.C"), 0);
}

// Entries copied packed make the archive `zul d` makes; the order and the source are checked.
TEST_F(CApi, CopiedEntriesMakeWhatZulMakes) {
  write_file(dir.file("a.txt"), std::string(3000, 'a') + "tail");
  write_file(dir.file("b.txt"), text_bytes("bravo bravo bravo bravo"));
  write_file(dir.file("c.txt"), std::string(5000, 'c'));
  ASSERT_EQ(run_zul(dir.path, {"an", "t", "a.txt", "b.txt", "c.txt"}).exit_code, 0);
  const std::string copy = dir.file("COPY.ZUL");
  Handles h;
  ASSERT_EQ(zul_open_path(h.r, archive.c_str(), 0), ZUL_OK);
  ASSERT_EQ(zul_create_path(h.w, copy.c_str()), ZUL_OK);
  zul_entry e = ZUL_ENTRY_INIT;
  std::vector<std::string> names;
  while (zul_next_entry(h.r, &e) == ZUL_OK) {
    names.push_back(e.name);
    if (std::string(e.name) != "B.TXT") {
      ASSERT_EQ(zul_copy_entry(h.w, h.r), ZUL_OK) << e.name;
    }
  }
  ASSERT_EQ(zul_finish(h.w), ZUL_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  ASSERT_EQ(run_zul(dir.path, {"dn", "t", "b.txt"}).exit_code, 0);
  EXPECT_EQ(read_file(copy), read_file(archive));
  // Out of order, read already, no writer open.
  ASSERT_EQ(zul_open_path(h.r, archive.c_str(), 0), ZUL_OK);
  ASSERT_EQ(zul_create_path(h.w, copy.c_str()), ZUL_OK);
  ASSERT_EQ(zul_add_buffer(h.w, "B", "b", 1, 0x5021, 0, nullptr), ZUL_OK);
  ASSERT_EQ(zul_next_entry(h.r, &e), ZUL_OK);  // A.TXT
  EXPECT_EQ(zul_copy_entry(h.w, h.r), ZUL_OUT_OF_ORDER);
  ASSERT_EQ(zul_next_entry(h.r, &e), ZUL_OK);  // C.TXT
  char buf[16];
  ASSERT_GT(zul_read(h.r, buf, sizeof buf), 0);
  EXPECT_EQ(zul_copy_entry(h.w, h.r), ZUL_NOT_CURRENT);
  zul_drop(h.w);
  EXPECT_EQ(zul_copy_entry(h.w, h.r), ZUL_NOT_OPEN);
  EXPECT_EQ(list_dir(dir.path).size(), 5u);  // three files, two archives: no hidden file left
}

TEST_F(CApi, ACopyCutShortWritesNothingOfIt) {
  EntrySpec cut = text_entry("CUT.TXT", "only this");
  cut.packed_size = 100;
  const Bytes bytes = joined({entry_bytes(text_entry("A.TXT", "a")), entry_bytes(cut)});
  Handles h;
  ASSERT_EQ(zul_open_memory(h.r, bytes.data(), bytes.size(), 0), ZUL_OK);
  ASSERT_EQ(zul_create_path(h.w, archive.c_str()), ZUL_OK);
  zul_entry e = ZUL_ENTRY_INIT;
  ASSERT_EQ(zul_next_entry(h.r, &e), ZUL_OK);
  ASSERT_EQ(zul_copy_entry(h.w, h.r), ZUL_OK);
  ASSERT_EQ(zul_next_entry(h.r, &e), ZUL_OK);
  EXPECT_EQ(zul_copy_entry(h.w, h.r), ZUL_TRUNCATED);
  EXPECT_EQ(zul_next_entry(h.r, &e), ZUL_END);
  ASSERT_EQ(zul_finish(h.w), ZUL_OK);
  EXPECT_EQ(read_file(archive), archive_bytes({text_entry("A.TXT", "a")}));
}

// Store-only packing writes what `zul as` writes.
TEST_F(CApi, StoreOnlyPackingIsZulsS) {
  const std::string text(4000, 'r');
  write_file(dir.file("r.txt"), text);
  set_mtime(dir.file("r.txt"), 2020, 5, 6, 7, 8, 10);
  ASSERT_EQ(run_zul(dir.path, {"asn", "t", "r.txt"}).exit_code, 0);
  const std::string mine = dir.file("MINE.ZUL");
  Handles h;
  ASSERT_EQ(zul_set_packing(h.w, ZUL_PACK_STORE), ZUL_OK);
  ASSERT_EQ(zul_create_path(h.w, mine.c_str()), ZUL_OK);
  zul_entry added = ZUL_ENTRY_INIT;
  ASSERT_EQ(zul_add_file(h.w, nullptr, dir.file("r.txt").c_str(), &added), ZUL_OK);
  EXPECT_EQ(added.method, ZUL_METHOD_STORED);
  ASSERT_EQ(zul_finish(h.w), ZUL_OK);
  EXPECT_EQ(read_file(mine), read_file(archive));
  // And back to the best method, for the next archive of the same writer.
  ASSERT_EQ(zul_set_packing(h.w, ZUL_PACK_BEST), ZUL_OK);
  ASSERT_EQ(zul_create_path(h.w, mine.c_str()), ZUL_OK);
  ASSERT_EQ(zul_add_buffer(h.w, "R.TXT", text.data(), text.size(), 0x5021, 0, &added), ZUL_OK);
  EXPECT_NE(added.method, ZUL_METHOD_STORED);
  EXPECT_EQ(zul_finish(h.w), ZUL_OK);
  EXPECT_EQ(zul_set_packing(h.w, 7), ZUL_BAD_ARGUMENT);
}

TEST(CHandles, NullAndClosedHandlesAreRefused) {
  EXPECT_EQ(zul_next_entry(nullptr, nullptr), ZUL_NOT_OPEN);
  EXPECT_EQ(zul_read(nullptr, nullptr, 0), -ZUL_NOT_OPEN);
  EXPECT_EQ(zul_finish(nullptr), ZUL_NOT_OPEN);
  EXPECT_EQ(zul_open_path(nullptr, "x", 0), ZUL_BAD_ARGUMENT);
  zul_reader_free(nullptr);
  zul_writer_free(nullptr);
  zul_close(nullptr);
  zul_drop(nullptr);
  Handles h;
  zul_entry e = ZUL_ENTRY_INIT;
  EXPECT_EQ(zul_next_entry(h.r, &e), ZUL_NOT_OPEN);
  EXPECT_EQ(zul_add_buffer(h.w, "A", "a", 1, 0x5021, 0, nullptr), ZUL_NOT_OPEN);
  EXPECT_EQ(zul_finish(h.w), ZUL_NOT_OPEN);
}

}  // namespace
