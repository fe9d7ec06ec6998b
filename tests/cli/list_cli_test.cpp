// The list command as users meet it: the built binary on archives written byte by byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_util.h"

namespace {

// Runs the built binary's list commands on archives assembled in memory and compares what it
// prints, and in most tests its exit code, with literal text. Each test makes its own temporary
// directory, writes the archive there and starts the program in it, so the tests share only the
// two headings below. The comparisons are mostly of whole output, so a change of one space in a
// column breaks them. Damaged, missing and very large archives are covered after the ordinary
// listings.
const char* HEAD =
    "Name          Length    Date     \n"
    "============  ========  =========\n";
// The heading of the verbose listing, which puts stowage, SF and packed size between the length
// and the date, and time and CRC after it.
const char* VHEAD =
    "Name          Length    Stowage    SF   Size now  Date       Time    CRC\n"
    "============  ========  ========  ====  ========  =========  ======  ====\n";

TEST(ListCli, ListsEntriesAndTotals) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.TXT", "ABC"),
                                             text_entry("B.TXT", "hello world")}));
  RunResult r = run_zul(d.path, {"l", "t"});
  EXPECT_EQ(r.exit_code, 0);
  // The heading is wrapped in std::string because a plain pointer and a literal cannot be joined
  // with +. The literals after it merge into one at compile time. The total of 14 is 3 + 11 bytes.
  EXPECT_EQ(r.out, std::string(HEAD) +
                       "A.TXT                3   1 Jan 20\n"
                       "B.TXT               11   1 Jan 20\n"
                       "        ====  ========\n"
                       "Total      2        14  \n");
  EXPECT_EQ(r.err, "");
}

TEST(ListCli, VerboseLinesShowMethodSfClockAndCrc) {
  TempDir d;
  // The bodies are filler and the CRCs are made up, so exit code 0 also shows that listing neither
  // decodes nor verifies an entry. Clearing the bits 0x1E0 leaves month 0 in ODD.C's date, and
  // 2107 is the last year a DOS date can hold, shown as 07.
  std::vector<EntrySpec> entries = {
      // noon stays "a"; a quarter packed; CRC digits in upper case
      {.name = "NOON.C", .method = 3, .body = Bytes(25, 1), .unpacked_size = 100,
       .date = dos_date(1999, 12, 31), .time = dos_time(12, 30, 0), .crc = 0xABCD},
      // just after midnight shows 0:15a; CRC below 0x1000 keeps its zeros
      {.name = "MIDNIGHT.C", .method = 4, .body = Bytes(199, 1), .unpacked_size = 200,
       .date = dos_date(2000, 1, 5), .time = dos_time(0, 15, 0), .crc = 0x00F1},
      // 23:59 is 11:59p; an empty entry has SF 101
      {.name = "LATE.C", .method = 6, .body = {}, .unpacked_size = 0,
       .date = dos_date(1980, 2, 29), .time = dos_time(23, 59, 58), .crc = 0},
      // 13:05 is " 1:05p"; a bad month prints ???
      {.name = "ODD.C", .method = 7, .body = Bytes(10, 1), .unpacked_size = 10,
       .date = static_cast<uint16_t>(dos_date(2001, 1, 9) & ~0x1E0), .time = dos_time(13, 5, 0),
       .crc = 0x1234},
      {.name = "OLD.C", .method = 5, .body = Bytes(3, 1), .unpacked_size = 6,
       .date = dos_date(2107, 6, 1), .time = 0, .crc = 0xFFFF},
  };
  write_file(d.file("T.ZUL"), archive_bytes(entries));
  RunResult r = run_zul(d.path, {"v", "t"});
  EXPECT_EQ(r.exit_code, 0);
  // SF is the share saved: 25 of 100 bytes gives 75%, and 199 of 200 gives 1%, not 0%. The total
  // is worked out from the sums, not by averaging the lines: 237 of 316 bytes leaves 25%.
  EXPECT_EQ(r.out, std::string(VHEAD) +
                       "NOON.C             100   Packed    75%        25  31 Dec 99  12:30a  ABCD\n"
                       "MIDNIGHT.C         200  Squeezed    1%       199   5 Jan 00   0:15a  00F1\n"
                       "LATE.C               0  crunched  101%         0  29 Feb 80  11:59p  0000\n"
                       "ODD.C               10  Crunched    0%        10   9 ??? 01   1:05p  1234\n"
                       "OLD.C                6  crunched   50%         3   1 Jun 07   0:00a  FFFF\n"
                       "        ====  ========            ====  ========\n"
                       "Total      5       316             25%       237  \n");
}

TEST(ListCli, PatternsSelectAndReportWhatMatchedNothing) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("a.c", "1"), text_entry("B.H", "22")}));
  // *.C marks itself for A.C, so A.C is reported although its entry is listed; names compared
  // with patterns are listed upper-cased.
  RunResult r = run_zul(d.path, {"l", "t", "*.c", "a.c", "none.*"});
  // B.H matches no pattern, so it is missing from the totals as well as from the lines. The
  // reports follow the totals in the order of the arguments.
  EXPECT_EQ(r.out, std::string(HEAD) +
                       "A.C                  1   1 Jan 20\n"
                       "        ====  ========\n"
                       "Total      1         1  \n"
                       "File not found: A.C\n"
                       "File not found: NONE.*\n");
  // With n added, a pattern that matched nothing is not reported, while the heading and the zero
  // totals still appear.
  RunResult quiet = run_zul(d.path, {"ln", "t", "x.y"});
  EXPECT_EQ(quiet.out, std::string(HEAD) +
                           "        ====  ========\n"
                           "Total      0         0  \n");
}

TEST(ListCli, TotalsOnly) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.C", "1234")}));
  // The letter k drops the heading, the entry lines and the rule above the totals. It works before
  // or after the command letter, as the next call shows.
  EXPECT_EQ(run_zul(d.path, {"kl", "t"}).out, "Total      1         4  \n");
  EXPECT_EQ(run_zul(d.path, {"vk", "t"}).out,
            "Total      1         4              0%         4  \n");
}

TEST(ListCli, EmptyArchiveAndOnlyEndMarker) {
  TempDir d;
  write_file(d.file("E.ZUL"), Bytes{});
  write_file(d.file("M.ZUL"), end_marker());
  // A file of no bytes and one holding just the end marker must give the same listing, so both are
  // compared with this text.
  std::string want = std::string(HEAD) + "        ====  ========\nTotal      0         0  \n";
  EXPECT_EQ(run_zul(d.path, {"l", "e"}).out, want);
  EXPECT_EQ(run_zul(d.path, {"l", "m"}).out, want);
}

TEST(ListCli, HostNamesResolveWithoutCase) {
  TempDir d;
  write_file(d.file("src.zul"), archive_bytes({text_entry("A.C", "1")}));
  RunResult r = run_zul(d.path, {"l", "src"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("A.C "), std::string::npos);
  // The name is longer than eight characters, so this also checks that it is not cut short when
  // looked up.
  write_file(d.file("verylongname.zul"), archive_bytes({text_entry("B.C", "1")}));
  EXPECT_NE(run_zul(d.path, {"l", "VERYLONGNAME"}).out.find("B.C "), std::string::npos);
  // A drive names the root; directories resolve without case too.
  ASSERT_EQ(::mkdir(d.file("Sub").c_str(), 0755), 0);
  write_file(d.file("Sub/deep.zul"), archive_bytes({text_entry("C.C", "1")}));
  // A backslash separates directories here and a slash does in the next call; both must reach
  // Sub/deep.zul.
  EXPECT_NE(run_zul(d.path, {"l", "sub\\deep"}).out.find("C.C "), std::string::npos);
  EXPECT_NE(run_zul(d.path, {"l", "b:sub/DEEP"}).out.find("C.C "), std::string::npos);
}

TEST(ListCli, MissingArchiveIsFatalAfterTheHeading) {
  TempDir d;
  RunResult r = run_zul(d.path, {"l", "nothere"});
  EXPECT_EQ(r.exit_code, 255);
  // The heading is already out when opening fails, so it stays on standard output while the abort
  // message goes to standard error.
  EXPECT_EQ(r.out, HEAD);
  EXPECT_EQ(r.err, "\nABORT:- Cannot read archive: NOTHERE.ZUL\n");
}

TEST(ListCli, DamageIsReportedOnStandardOutput) {
  TempDir d;
  // These three bytes stand before the first entry and hold no 1A marker, so the reader must skip
  // exactly 3 bytes to find A.C. The listing then completes, but with exit code 2.
  Bytes a = hex("00 01 02");
  Bytes rest = archive_bytes({text_entry("A.C", "1")});
  a.insert(a.end(), rest.begin(), rest.end());
  write_file(d.file("T.ZUL"), a);
  RunResult r = run_zul(d.path, {"l", "t"});
  EXPECT_EQ(r.out, std::string(HEAD) +
                       "An entry in T.ZUL has a bad header.  3 bytes skipped.\n"
                       "A.C                  1   1 Jan 20\n"
                       "        ====  ========\n"
                       "Total      1         1  \n");
  EXPECT_EQ(r.exit_code, 2);
  write_file(d.file("N.ZUL"), "just some text");
  RunResult n = run_zul(d.path, {"l", "n"});
  EXPECT_EQ(n.exit_code, 255);
  // No line break ends this text: the abort message on standard error begins with one. With no
  // entry anywhere in the file, the damage is fatal and no count of skipped bytes is printed.
  EXPECT_EQ(n.out, std::string(HEAD) + "An entry in N.ZUL has a bad header.");
  EXPECT_EQ(n.err, "\nABORT:- N.ZUL is not an archive\n");
}

// A method byte of 128 or more, or a marker that is the file's last byte, ends the run; W
// silences the damage report but not the skipping. A rewrite reports as the reader does.
TEST(ListCli, HeaderFaultsAfterTheFirstEntry) {
  TempDir d;
  // entry_bytes is used rather than archive_bytes so that each tail stands where the next header
  // would begin, with no end marker before it.
  Bytes a = entry_bytes(text_entry("A.C", "1"));
  for (const char* tail : {"1A 80", "1A"}) {
    Bytes t = a;
    Bytes rest = hex(tail);
    t.insert(t.end(), rest.begin(), rest.end());
    write_file(d.file("T.ZUL"), t);
    RunResult r = run_zul(d.path, {"l", "t"});
    EXPECT_EQ(r.exit_code, 255) << tail;
    // The entry read before the fault is still listed, but the run stops before the totals.
    EXPECT_EQ(r.out, std::string(HEAD) + "A.C                  1   1 Jan 20\n") << tail;
    EXPECT_EQ(r.err, "\nABORT:- Invalid header in archive T.ZUL\n") << tail;
  }
  Bytes damaged = hex("00 01 02");
  Bytes rest = archive_bytes({text_entry("A.C", "1"), text_entry("B.C", "2")});
  damaged.insert(damaged.end(), rest.begin(), rest.end());
  write_file(d.file("T.ZUL"), damaged);
  RunResult w = run_zul(d.path, {"lw", "t"});
  EXPECT_EQ(w.exit_code, 2);  // the damage is silenced, not its exit code
  EXPECT_EQ(w.out, std::string(HEAD) +
                       "A.C                  1   1 Jan 20\n"
                       "B.C                  1   1 Jan 20\n"
                       "        ====  ========\n"
                       "Total      2         2  \n");
  RunResult del = run_zul(d.path, {"d", "t", "a.c"});
  EXPECT_EQ(del.exit_code, 2);
  EXPECT_EQ(del.out, "An entry in T.ZUL has a bad header.  3 bytes skipped.\nDeleting file: A.C\n");
  // The rewritten archive equals a freshly built one with B.C alone, so the three damaged bytes
  // are gone along with A.C. The deletion is carried out even though the exit code is 2.
  EXPECT_EQ(read_file(d.file("T.ZUL")), archive_bytes({text_entry("B.C", "2")}));
}

TEST(ListCli, NewerMethodStopsWithExitCode1) {
  TempDir d;
  Bytes a = archive_bytes({text_entry("NEW.XYZ", "1")});
  // Byte 1 is the method, right after the marker. The value 9 is below 128, so the header counts
  // as valid and its name can be printed; the run ends with exit code 1 instead of the 255 of an
  // invalid header.
  a[1] = 0x09;
  write_file(d.file("T.ZUL"), a);
  RunResult r = run_zul(d.path, {"l", "t"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, std::string(HEAD) +
                       "I don't know how to handle file NEW.XYZ in archive T.ZUL\n"
                       "I think you need a newer version of ZUL.\n");
}

TEST(ListCli, ArchivesOver2GiBListAndSeek) {
  TempDir d;
  // A sparse archive: one entry of 3 GiB of holes, then a small entry behind it.
  std::string path = d.file("BIG.ZUL");
  EntrySpec big = text_entry("BIG.DAT", "");
  // The body is empty, so the packed size is set by hand to 2,147,483,647, the largest signed
  // 32-bit value. Adding the header's length puts the next entry at an offset that no longer fits
  // in 32 signed bits.
  big.packed_size = 0x7FFFFFFF;
  Bytes head = entry_bytes(big);
  write_file(path, head);
  // Mode "r+b" keeps the header just written; "wb" would empty the file.
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_TRUE(f);
  Bytes tail = archive_bytes({text_entry("SMALL.C", "x")});
  // Seeking past the end and writing there leaves a gap that reads as zeros, so the test need not
  // write 2 GiB.
  ASSERT_EQ(fseeko(f, static_cast<off_t>(head.size()) + 0x7FFFFFFF, SEEK_SET), 0);
  std::fwrite(tail.data(), 1, tail.size(), f);
  // Closing flushes the tail to the file before the program is started to read it.
  std::fclose(f);
  RunResult r = run_zul(d.path, {"l", "big"});
  // SMALL.C can be found only if the reader moves on by the full packed size of the first entry.
  EXPECT_NE(r.out.find("SMALL.C"), std::string::npos) << r.out;
}

}  // namespace
