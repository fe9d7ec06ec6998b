// Convert: selected entries are unpacked and packed again by the current choice of method
// (in memory up to 8 MiB, through a work file beyond); the others, and damaged ones, are
// copied unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>


#include "support/archive_order.h"
#include "support/test_util.h"

namespace {

std::string repeated(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

std::string counting(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += std::to_string(i * 7919 % 1000) + "\n";
  return s;
}

// Three stored entries whose contents the packer treats differently, in name order; with
// `large`, a fourth past the 8 MiB an entry is converted in memory up to: it goes through the
// work file.
struct Stored {
  TempDir d;
  std::vector<EntrySpec> entries = {
      text_entry("A.TXT", repeated("hello\n", 300), 0x5021, 0x1000),
      text_entry("B.TXT", counting(3000), 0x6A47, 0x8421),  // the newest: 2033
      text_entry("C.TXT", "x", 0x4E21, 0)};
  explicit Stored(bool large = false) {
    if (large) entries.push_back(text_entry("D.TXT", repeated("large\n", (8 << 20) / 6 + 1)));
    write_file(d.file("T.ZUL"), archive_bytes(entries));
  }
};

TEST(ConvertCli, RepacksEveryEntryInOrderKeepingNamesAndStamps) {
  Stored s;
  RunResult r = run_zul(s.d.path, {"c", "t"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Converting file: A.TXT          reading,  analyzing, crunching, done.\n"
            "Converting file: B.TXT          reading,  analyzing, squeezing, done.\n"
            "Converting file: C.TXT          reading,  analyzing, storing, done.\n");
  std::vector<ArchiveEntry> e = entries_of(read_file(s.d.file("T.ZUL")));
  ASSERT_EQ(e.size(), 3u);
  const int methods[] = {6, 4, 2};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(e[i].name);
    EXPECT_EQ(e[i].name, s.entries[i].name);
    EXPECT_EQ(e[i].method, methods[i]);
    EXPECT_EQ(e[i].date, s.entries[i].date);
    EXPECT_EQ(e[i].time, s.entries[i].time);
    EXPECT_EQ(e[i].crc, crc_of(s.entries[i].body));
    EXPECT_EQ(e[i].unpacked_size, static_cast<int32_t>(s.entries[i].body.size()));
  }
  EXPECT_LT(e[0].packed_size, 300);
  // Only the archive remains: no work files, no new archive, no backup.
  EXPECT_EQ(list_dir(s.d.path), std::vector<std::string>{"T.ZUL"});
  // The archive's stamp is its newest entry's.
  EXPECT_EQ(mtime_of(s.d.file("T.ZUL")), local_time(2033, 2, 7, 16, 33, 2));

  r = run_zul(s.d.path, {"t", "t"});
  EXPECT_EQ(r.out,
            "File A.TXT is okay\nFile B.TXT is okay\nFile C.TXT is okay\nNo errors detected\n");
  ASSERT_EQ(::mkdir(s.d.file("x").c_str(), 0700), 0);
  r = run_zul(s.d.file("x"), {"xn", "../t"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const EntrySpec& e : s.entries)
    EXPECT_EQ(read_file(s.d.file("x/" + e.name)), e.body);

  // Converting back with S stores everything again: the original archive, byte for byte.
  r = run_zul(s.d.path, {"cs", "t"});
  EXPECT_EQ(r.out,
            "Converting file: A.TXT          reading, storing, done.\n"
            "Converting file: B.TXT          reading, storing, done.\n"
            "Converting file: C.TXT          reading, storing, done.\n");
  EXPECT_EQ(read_file(s.d.file("T.ZUL")), archive_bytes(s.entries));
}

TEST(ConvertCli, PatternsSelectAndTheRestIsCopiedUnchanged) {
  Stored s;
  RunResult r = run_zul(s.d.path, {"c", "t", "b.*", "*.txt", "none"});
  EXPECT_EQ(r.exit_code, 2) << r.err;  // NONE was not found
  EXPECT_EQ(r.out,
            "Converting file: A.TXT          reading,  analyzing, crunching, done.\n"
            "Converting file: B.TXT          reading,  analyzing, squeezing, done.\n"
            "Converting file: C.TXT          reading,  analyzing, storing, done.\n"
            "File not found: NONE\n");
  const Bytes packed = read_file(s.d.file("T.ZUL"));

  // Only B is stored again; A stays crunched and C stored, byte for byte.
  r = run_zul(s.d.path, {"csn", "t", "b.txt"});
  EXPECT_EQ(r.out, "");
  std::vector<ArchiveEntry> before = entries_of(packed), after = entries_of(read_file(s.d.file("T.ZUL")));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].raw, before[0].raw);
  EXPECT_EQ(after[1].raw, entry_bytes(s.entries[1]));
  EXPECT_EQ(after[2].raw, before[2].raw);
  EXPECT_EQ(list_dir(s.d.path), std::vector<std::string>{"T.ZUL"});
}

TEST(ConvertCli, OldHeaderEntryGetsTheFullHeader) {
  TempDir d;
  EntrySpec old = text_entry("OLD.C", "hello");
  old.method = 1;
  write_file(d.file("T.ZUL"), archive_bytes({old}));
  RunResult r = run_zul(d.path, {"csn", "t"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  old.method = 2;
  EXPECT_EQ(read_file(d.file("T.ZUL")), archive_bytes({old}));
}

TEST(ConvertCli, DamagedEntryIsCopiedUnchanged) {
  TempDir d;
  EntrySpec bad = text_entry("BAD.C", "data");
  bad.crc = 0;
  // A packed entry whose checksum fails after its body has been decoded.
  EntrySpec ncr{.name = "NCR.C", .method = 3, .body = hex("41 90 05 42"), .unpacked_size = 6,
                .crc = 0x1234};
  EntrySpec good = text_entry("OK.C", repeated("fine\n", 100));
  const Bytes original = archive_bytes({bad, ncr, good});
  write_file(d.file("T.ZUL"), original);
  RunResult r = run_zul(d.path, {"c", "t"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out,
            "Converting file: BAD.C          reading, WARNING: File BAD.C fails CRC check\n"
            "left unchanged.\n"
            "Converting file: NCR.C          reading, WARNING: File NCR.C fails CRC check\n"
            "left unchanged.\n"
            "Converting file: OK.C           reading,  analyzing, crunching, done.\n");
  std::vector<ArchiveEntry> e = entries_of(read_file(d.file("T.ZUL")));
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].raw, entry_bytes(bad));
  EXPECT_EQ(e[1].raw, entry_bytes(ncr));
  EXPECT_EQ(e[2].method, 6);
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});
  // The damage stays visible.
  r = run_zul(d.path, {"t", "t"});
  EXPECT_EQ(r.out,
            "WARNING: File BAD.C fails CRC check\nWARNING: File NCR.C fails CRC check\n"
            "File OK.C is okay\n2 errors detected\n");

  // Without warnings only the note says what happened.
  write_file(d.file("T.ZUL"), original);
  r = run_zul(d.path, {"cw", "t", "bad.c"});
  EXPECT_EQ(r.out, "Converting file: BAD.C          reading, left unchanged.\n");
  EXPECT_EQ(read_file(d.file("T.ZUL")), original);
}

TEST(ConvertCli, WorkFileGoesWhereZultempSays) {
  // ZULTEMP is a plain prefix: with a closing slash it names a directory, without one the
  // work file's name begins with its last part. A directory standing under the work file's
  // name shows which name was used, and leaves the old archive as it was.
  struct Case {
    const char* zultemp;
    const char* work;  // relative to the test directory
  };
  for (const Case& c : {Case{"w/", "w/$ZULTEMP.CVT"}, Case{"w/pre", "w/pre$ZULTEMP.CVT"},
                        Case{"", "$ZULTEMP.CVT"}}) {
    SCOPED_TRACE(c.zultemp);
    Stored s(true);
    ASSERT_EQ(::mkdir(s.d.file("w").c_str(), 0700), 0);
    const std::string env = std::string("ZULTEMP=") + c.zultemp;
    ASSERT_EQ(::mkdir(s.d.file(c.work).c_str(), 0700), 0);
    RunResult r = run_zul(s.d.path, {"cn", "t"}, "", {env});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, std::string("\nABORT:- Unable to create temporary file ") + c.work + "\n");
    EXPECT_EQ(read_file(s.d.file("T.ZUL")), archive_bytes(s.entries));

    ASSERT_EQ(::rmdir(s.d.file(c.work).c_str()), 0);
    r = run_zul(s.d.path, {"cn", "t"}, "", {env});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(entries_of(read_file(s.d.file("T.ZUL")))[0].method, 6);
    // Both work files (this one and the packer's) are gone again.
    EXPECT_TRUE(list_dir(s.d.file("w")).empty());
    EXPECT_EQ(list_dir(s.d.path), (std::vector<std::string>{"T.ZUL", "w"}));
  }
}

TEST(ConvertCli, WorkFileBesideTheArchiveWithoutZultemp) {
  Stored s(true);
  ASSERT_EQ(::mkdir(s.d.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(::rename(s.d.file("T.ZUL").c_str(), s.d.file("sub/T.ZUL").c_str()), 0);
  ASSERT_EQ(::mkdir(s.d.file("sub/$ZULTEMP.CVT").c_str(), 0700), 0);
  RunResult r = run_zul(s.d.path, {"cn", "sub/t"}, "", {"ZULTEMP"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Unable to create temporary file SUB/$ZULTEMP.CVT\n");
  ASSERT_EQ(::rmdir(s.d.file("sub/$ZULTEMP.CVT").c_str()), 0);
  r = run_zul(s.d.path, {"cn", "sub/t"}, "", {"ZULTEMP"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(list_dir(s.d.file("sub")), std::vector<std::string>{"T.ZUL"});
  EXPECT_EQ(list_dir(s.d.path), std::vector<std::string>{"sub"});
}

TEST(ConvertCli, MissingWorkDirectoryIsFatalAndKeepsTheOldArchive) {
  Stored s(true);
  RunResult r = run_zul(s.d.path, {"c", "t"}, "", {"ZULTEMP=nodir/pre"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Unable to create temporary file nodir/pre$ZULTEMP.CVT\n");
  EXPECT_EQ(read_file(s.d.file("T.ZUL")), archive_bytes(s.entries));
}

TEST(ConvertCli, WorkFileIsNeverWrittenThroughALink) {
  Stored s(true);
  write_file(s.d.file("target"), "keep\n");
  ASSERT_EQ(::symlink("target", s.d.file("$ZULTEMP.CVT").c_str()), 0);
  RunResult r = run_zul(s.d.path, {"c", "t"}, "", {"ZULTEMP"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Unable to create temporary file $ZULTEMP.CVT\n");
  EXPECT_EQ(read_file(s.d.file("target")), Bytes({'k', 'e', 'e', 'p', '\n'}));
  EXPECT_EQ(read_file(s.d.file("T.ZUL")), archive_bytes(s.entries));
}

TEST(ConvertCli, ArchiveUnderTheWorkFileNameIsRefused) {
  TempDir d;
  const Bytes a = archive_bytes({text_entry("A.TXT", repeated("hello\n", 300))});
  write_file(d.file("$ZULTEMP.CVT"), a);
  RunResult r = run_zul(d.path, {"c", "$zultemp.cvt"}, "", {"ZULTEMP"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Unable to create temporary file $ZULTEMP.CVT\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(d.file("$ZULTEMP.CVT")), a);
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"$ZULTEMP.CVT"});
}

// Entries that declare at most 8 MiB are converted in memory: no work file is made, so a
// directory standing under the work file's name is no obstacle, at any thread count.
TEST(ConvertCli, SmallEntriesNeedNoWorkFile) {
  for (const char* threads : {"1", "2", "15"}) {
    SCOPED_TRACE(threads);
    Stored s;
    ASSERT_EQ(::mkdir(s.d.file("$ZULTEMP.CVT").c_str(), 0700), 0);
    RunResult r = run_zul(s.d.path, {"cn", "t"}, "", {"ZULTEMP", std::string("ZULTHREADS=") + threads});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(entries_of(read_file(s.d.file("T.ZUL")))[0].method, 6);
    EXPECT_EQ(list_dir(s.d.path), (std::vector<std::string>{"$ZULTEMP.CVT", "T.ZUL"}));
  }
}

// An entry whose output passes the size its header declares goes through the work file,
// unpacked again from its start under the state it began with: B.DAT starts with a run of the
// last literal of A.DAT and then writes literals of its own, so that only a second attempt
// that starts from A's state gives the checksum B was made with.
TEST(ConvertCli, OutputPastTheDeclaredSizeGoesThroughTheWorkFile) {
  std::vector<EntrySpec> entries = {
      EntrySpec{.name = "A.DAT", .method = 3, .body = hex("41 42 43")},
      EntrySpec{.name = "B.DAT", .method = 3, .body = hex("90 05 44 45 46 47 90 07 48")},
      text_entry("C.TXT", repeated("after\n", 50))};
  checksum_in_archive_order(entries);
  ASSERT_GT(entries[1].unpacked_size, 4);
  entries[1].unpacked_size = 4;  // declares less than comes out
  for (const char* threads : {"1", "2", "15"}) {
    SCOPED_TRACE(threads);
    TempDir d;
    write_file(d.file("T.ZUL"), archive_bytes(entries));
    const std::string t = std::string("ZULTHREADS=") + threads;
    ASSERT_EQ(::mkdir(d.file("$ZULTEMP.CVT").c_str(), 0700), 0);
    RunResult r = run_zul(d.path, {"cs", "t"}, "", {"ZULTEMP", t});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out,
              "Converting file: A.DAT          reading, storing, done.\n"
              "Converting file: B.DAT          reading, ");
    EXPECT_EQ(r.err, "\nABORT:- Unable to create temporary file $ZULTEMP.CVT\n");
    EXPECT_EQ(read_file(d.file("T.ZUL")), archive_bytes(entries));
    ASSERT_EQ(::rmdir(d.file("$ZULTEMP.CVT").c_str()), 0);

    r = run_zul(d.path, {"cs", "t"}, "", {"ZULTEMP", t});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Converting file: A.DAT          reading, storing, done.\n"
              "Converting file: B.DAT          reading, storing, done.\n"
              "Converting file: C.TXT          reading, storing, done.\n");
    std::vector<ArchiveEntry> e = entries_of(read_file(d.file("T.ZUL")));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].method, 2);
    EXPECT_EQ(e[1].crc, entries[1].crc);
    EXPECT_GT(e[1].unpacked_size, 4);
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});
  }
}



}  // namespace
