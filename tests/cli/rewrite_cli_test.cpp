// Delete and the archive rewrite behind it, as users meet them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

TEST(DeleteCli, RemovesSelectedEntriesAndLeavesOnlyTheArchive) {
  TempDir d;
  EntrySpec a = text_entry("A.C", "aaa", dos_date(2001, 2, 3), dos_time(4, 5, 6));
  EntrySpec b = text_entry("B.H", "bb", dos_date(2010, 6, 7), dos_time(8, 9, 10));
  EntrySpec c = text_entry("C.C", "c", dos_date(2005, 1, 1), 0);
  write_file(d.file("t.zul"), archive_bytes({a, b, c}));
  RunResult r = run_zul(d.path, {"d", "t", "*.c", "a.c", "x.y"});
  EXPECT_EQ(r.exit_code, 2) << r.err;  // two patterns found nothing
  EXPECT_EQ(r.out,
            "Deleting file: A.C\n"
            "Deleting file: C.C\n"
            "File not found: A.C\n"
            "File not found: X.Y\n");
  // The user's lower-case name stays; nothing else is left behind.
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"t.zul"});
  EXPECT_EQ(read_file(d.file("t.zul")), archive_bytes({b}));
  // The archive's stamp is its newest entry's, which was only copied.
  EXPECT_EQ(mtime_of(d.file("t.zul")), local_time(2010, 6, 7, 8, 9, 10));
}

TEST(DeleteCli, DeletingEverythingLeavesTheEndMarker) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.C", "a"), text_entry("B.C", "b")}));
  RunResult r = run_zul(d.path, {"dn", "t", "*.*"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(d.file("T.ZUL")), hex("1A 00"));
}

// The end marker ends every rewrite's walk: what follows it is neither read (no damage
// report) nor kept.
TEST(RewriteCli, BytesAfterTheEndMarkerAreNeitherReadNorKept) {
  TempDir d;
  Bytes kept = archive_bytes({text_entry("B.C", "b")});
  Bytes old = archive_bytes({text_entry("A.C", "a"), text_entry("B.C", "b")});
  Bytes tail = hex("55 66 77");
  old.insert(old.end(), tail.begin(), tail.end());
  write_file(d.file("T.ZUL"), old);
  RunResult del = run_zul(d.path, {"d", "t", "a.c"});
  EXPECT_EQ(del.exit_code, 0);
  EXPECT_EQ(del.out, "Deleting file: A.C\n");
  EXPECT_EQ(read_file(d.file("T.ZUL")), kept);
  kept.insert(kept.end(), tail.begin(), tail.end());
  write_file(d.file("T.ZUL"), kept);
  RunResult conv = run_zul(d.path, {"c", "t", "b.c"});
  EXPECT_EQ(conv.exit_code, 0);
  EXPECT_EQ(conv.out, "Converting file: B.C            reading,  analyzing, storing, done.\n");
  EXPECT_EQ(read_file(d.file("T.ZUL")), archive_bytes({text_entry("B.C", "b")}));
}

// A rewrite with nothing to change leaves the archive file as it was: the same inode, stamp
// and bytes (bytes after the end marker included), no backup with B, nothing beside it; the
// messages and exit code are those of the run that rewrote it.
TEST(RewriteCli, NothingToChangeChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
    int exit_code;
  } const cases[] = {
      {{"u", "t", "a.c"}, "", 0},  // a.c is older than its entry
      {{"ub", "t", "a.c"}, "", 0},
      {{"f", "t", "a.c", "b.c"}, "", 0},  // b.c has no entry to freshen
      {{"fb", "t", "b.c"}, "", 0},
      {{"d", "t", "none"}, "File not found: NONE\n", 2},
      {{"db", "t", "none"}, "File not found: NONE\n", 2},
      {{"c", "t", "none"}, "File not found: NONE\n", 2},
      {{"cb", "t", "none"}, "File not found: NONE\n", 2},
  };
  Bytes old = archive_bytes({text_entry("A.C", "aaa", dos_date(2020, 2, 3), dos_time(4, 5, 6))});
  const Bytes tail = hex("55 66");
  old.insert(old.end(), tail.begin(), tail.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    TempDir d;
    write_file(d.file("T.ZUL"), old);
    set_mtime(d.file("T.ZUL"), 2021, 5, 6, 7, 8, 9);
    write_file(d.file("a.c"), "new a");
    write_file(d.file("b.c"), "new b");
    set_mtime(d.file("a.c"), 2000, 1, 1, 0, 0, 0);
    set_mtime(d.file("b.c"), 2000, 1, 1, 0, 0, 0);
    struct stat before {};
    ASSERT_EQ(::stat(d.file("T.ZUL").c_str(), &before), 0);
    RunResult r = run_zul(d.path, c.args, "", {"ZULTEMP"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    struct stat after {};
    ASSERT_EQ(::stat(d.file("T.ZUL").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(read_file(d.file("T.ZUL")), old);
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "a.c", "b.c"}));
  }
  // What does change is still written: a file newer than its entry.
  TempDir d;
  write_file(d.file("T.ZUL"), old);
  write_file(d.file("a.c"), "new a");
  set_mtime(d.file("a.c"), 2030, 1, 1, 0, 0, 0);
  RunResult r = run_zul(d.path, {"ub", "t", "a.c"}, "", {"ZULTEMP"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("Updating file: A.C"), 0u) << r.out;
  EXPECT_NE(r.out.find("Keeping backup archive: T.BAK\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(d.file("T.BAK")), old);
  EXPECT_EQ(entries_of(read_file(d.file("T.ZUL"))).size(), 1u);
}

TEST(DeleteCli, NoPatternIsFatalAndTouchesNothing) {
  TempDir d;
  Bytes a = archive_bytes({text_entry("A.C", "a")});
  write_file(d.file("T.ZUL"), a);
  RunResult r = run_zul(d.path, {"d", "t"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- You must tell me which files to delete!\n");
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});
  EXPECT_EQ(read_file(d.file("T.ZUL")), a);
}

TEST(DeleteCli, BackupKeepsTheOldArchiveAndReplacesAnOldBackup) {
  TempDir d;
  Bytes old = archive_bytes({text_entry("A.C", "a"), text_entry("B.C", "b")});
  write_file(d.file("T.ZUL"), old);
  write_file(d.file("T.BAK"), "an older backup");
  RunResult r = run_zul(d.path, {"db", "t", "a.c"});
  EXPECT_EQ(r.out, "Deleting file: A.C\nKeeping backup archive: T.BAK\n");
  EXPECT_EQ(read_file(d.file("T.BAK")), old);
  EXPECT_EQ(read_file(d.file("T.ZUL")), archive_bytes({text_entry("B.C", "b")}));
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.BAK", "T.ZUL"}));
}

// A backup that cannot be made ends the run before the old archive is replaced: the
// archive stays as it was and the unfinished new one goes.
TEST(DeleteCli, BackupThatCannotBeMadeIsFatalAndKeepsTheArchive) {
  TempDir d;
  Bytes old = archive_bytes({text_entry("A.C", "a"), text_entry("B.C", "b")});
  write_file(d.file("T.ZUL"), old);
  ASSERT_EQ(mkdir(d.file("T.BAK").c_str(), 0755), 0);  // no file can be renamed over it
  write_file(d.file("T.BAK/X"), "x");
  RunResult r = run_zul(d.path, {"db", "t", "a.c"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "Deleting file: A.C\n");
  EXPECT_EQ(r.err, "\nABORT:- Cannot rename T.ZUL to T.BAK\n");
  EXPECT_EQ(read_file(d.file("T.ZUL")), old);
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.BAK", "T.ZUL"}));
}

TEST(DeleteCli, CopiesAnOldHeaderAsStored) {
  TempDir d;
  EntrySpec old = text_entry("OLD.C", "hello");
  old.method = 1;
  Bytes a = entry_bytes(old);
  const Bytes gone = archive_bytes({text_entry("X.C", "x")});
  a.insert(a.end(), gone.begin(), gone.end());
  write_file(d.file("T.ZUL"), a);
  RunResult r = run_zul(d.path, {"d", "t", "x.c"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EntrySpec widened = text_entry("OLD.C", "hello");
  EXPECT_EQ(to_hex(read_file(d.file("T.ZUL"))), to_hex(archive_bytes({widened})));
}

TEST(DeleteCli, DamagedArchiveLeavesTheOldOneUntouched) {
  TempDir d;
  Bytes a = archive_bytes({text_entry("A.C", "a")});
  a[1] = 0x85;  // an invalid method byte is fatal mid-walk
  write_file(d.file("T.ZUL"), a);
  RunResult r = run_zul(d.path, {"d", "t", "a.c"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(read_file(d.file("T.ZUL")), a);
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});  // no partial new archive
}

}  // namespace

namespace {

TEST(RewriteCli, FailedWriteIsFatalAndKeepsTheOldArchive) {
  SmallFileSystem fs("400k");
  if (!fs.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  Bytes big(300 * 1024, 'x');
  Bytes old = archive_bytes({EntrySpec{.name = "A.C", .body = {'a'}},
                             EntrySpec{.name = "BIG.DAT", .body = big}});
  write_file(fs.path + "/T.ZUL", old);
  RunResult r = run_zul(fs.path, {"d", "t", "a.c"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Write fail (disk full?)\n");
  EXPECT_EQ(read_file(fs.path + "/T.ZUL"), old);
  // The partial new archive is gone: it does not keep the space that ran out.
  EXPECT_EQ(list_dir(fs.path), std::vector<std::string>{"T.ZUL"});
}

// The crunch work file on a full disk: crunching wins, its output passes what the packer
// keeps in memory, and the work file takes what is left of the disk and runs out. On several
// threads: on one, the file's NCR stream is kept in memory and a crunch that fell behind
// early is made again from it, with no work file at all.
TEST(RewriteCli, WorkFileOnAFullDiskIsRemoved) {
  SmallFileSystem fs("4m");
  if (!fs.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir d;
  if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "28 MiB through a process: the plain and ASan runs cover it";
  const Bytes noise = random_words(28 << 20, 3);  // crunching wins, its output past 16 MiB
  write_file(d.file("noise.dat"), noise);
  RunResult r =
      run_zul(d.path, {"an", "t", "noise.dat"}, "", {"ZULTEMP=" + fs.path + "/", "ZULTHREADS=4"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Write fail (disk full?)\n");
  EXPECT_EQ(list_dir(fs.path), std::vector<std::string>{});
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"noise.dat"});
}

TEST(ExtractCli, FailedWriteIsFatal) {
  SmallFileSystem fs("200k");
  if (!fs.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir d;
  write_file(d.file("T.ZUL"),
             archive_bytes({EntrySpec{.name = "BIG.DAT", .body = Bytes(300 * 1024, 'y')}}));
  RunResult abs = run_zul(fs.path, {"xn", "b:" + d.path + "/t"});
  EXPECT_EQ(abs.exit_code, 255);
  EXPECT_EQ(abs.err, "\nABORT:- Write fail (disk full?)\n");
}

}  // namespace

namespace {

// Large kept entries are copied by the kernel: the new archive still holds them byte for
// byte, after entries copied through the buffers.
TEST(DeleteCli, LargeKeptEntriesAreCopiedWhole) {
  TempDir d;
  Bytes big = random_bytes(3 << 20, 7);
  EntrySpec a{.name = "A.C", .body = {'a'}};
  EntrySpec b{.name = "BIG.DAT", .body = big};
  EntrySpec c{.name = "C.C", .body = {'c', 'c'}};
  EntrySpec e{.name = "E.DAT", .body = Bytes(big.begin(), big.begin() + (1 << 20) + 5)};
  write_file(d.file("T.ZUL"), archive_bytes({a, b, c, e}));
  RunResult r = run_zul(d.path, {"d", "t", "c.c"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(d.file("T.ZUL")) == archive_bytes({a, b, e}));
}

}  // namespace
