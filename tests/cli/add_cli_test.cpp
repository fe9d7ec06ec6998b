// Add, move, update and freshen as users meet them: real files in a temporary directory,
// the built binary, and the archive's bytes read back entry by entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {


std::vector<std::string> names_of(const std::vector<ArchiveEntry>& es) {
  std::vector<std::string> n;
  for (const ArchiveEntry& e : es) n.push_back(e.name);
  return n;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

EntrySpec stored(const char* name, const std::string& text, uint16_t date = dos_date(2001, 1, 1),
                 uint16_t time = 0) {
  return EntrySpec{.name = name, .body = text_bytes(text), .date = date, .time = time};
}

// One progress line: "Adding file:   " or "Updating file: ", the name in 12 columns, then
// the packer's words.
std::string line(const char* verb, const std::string& name, const char* words) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s%-12s  %s", verb, name.c_str(), words);
  return buf;
}
const char* const ADDING = "Adding file:   ";
const char* const UPDATING = "Updating file: ";
const char* const STORING = " analyzing, storing, done.\n";

// Runs zul with the work file beside the archive (ZULTEMP unset).
RunResult zul(const TempDir& d, const std::vector<std::string>& args) {
  return run_zul(d.path, args, "", {"ZULTEMP"});
}

// Random letters of a 16-letter alphabet: squeezing wins.
Bytes skewed_letters(size_t n) {
  TestRng r(42);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>('a' + r.below(16));
  return b;
}

TEST(AddCli, VariedFilesRoundTripThroughEveryMethod) {
  TempDir d;
  Bytes noise_run = random_bytes(3000, 7);
  noise_run.insert(noise_run.begin() + 1000, 3000, 0x55);
  Bytes repeats;
  for (int k = 0; k < 400; ++k) {
    const char* line = "the same line over and over, ";
    repeats.insert(repeats.end(), line, line + std::strlen(line));
  }
  Bytes runs90;  // runs of the NCR marker byte, short and long, among others
  for (int len : {1, 2, 3, 4, 255, 256, 257, 600, 1}) {
    runs90.insert(runs90.end(), static_cast<size_t>(len), 0x90);
    runs90.push_back('x');
  }
  struct File {
    const char* name;
    Bytes data;
  } const files[] = {
      {"EMPTY.DAT", {}},
      {"ONE.DAT", {'Z'}},
      {"RUN90.DAT", runs90},
      {"RUNLONG.DAT", Bytes(70000, 'q')},
      {"TEXT.TXT", text_like(30000, 5)},
      {"NOISE.BIN", random_bytes(8000, 9)},
      {"NOISERUN.BIN", noise_run},
      {"REPEAT.TXT", repeats},
      {"SKEW.DAT", skewed_letters(6000)},
      {"SOLO90.DAT", {0x90}},
  };
  for (const File& f : files) write_file(d.file(f.name), f.data);
  RunResult r = zul(d, {"a", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
  ASSERT_EQ(es.size(), std::size(files));
  std::map<std::string, int> method;
  for (const ArchiveEntry& e : es) method[e.name] = e.method;
  EXPECT_EQ(method["EMPTY.DAT"], 2);
  EXPECT_EQ(method["ONE.DAT"], 2);
  EXPECT_EQ(method["NOISE.BIN"], 2);
  EXPECT_EQ(method["NOISERUN.BIN"], 3);
  EXPECT_EQ(method["SKEW.DAT"], 4);
  EXPECT_EQ(method["TEXT.TXT"], 6);
  EXPECT_EQ(method["REPEAT.TXT"], 6);
  for (const ArchiveEntry& e : es) {
    SCOPED_TRACE(e.name);
    for (const File& f : files)
      if (e.name == f.name) {
        EXPECT_EQ(e.unpacked_size, static_cast<int32_t>(f.data.size()));
        EXPECT_EQ(e.crc, crc_of(f.data));
        EXPECT_LE(e.packed_size, static_cast<int32_t>(f.data.size()));
      }
  }

  RunResult t = zul(d, {"t", "t"});
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("error"), t.out.find("errors detected")) << t.out;

  TempDir out;
  ::symlink(d.file("T.ZUL").c_str(), out.file("T.ZUL").c_str());
  RunResult x = zul(out, {"x", "t"});
  ASSERT_EQ(x.exit_code, 0) << x.err;
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(read_file(out.file(f.name)), f.data);
  }
}

// Text whose crunching meets the string in slot 4095 followed by 0xFF, the pair whose index
// key takes all 32 bits (once crunched into entries that failed their checksum): crunched,
// and sound, with the work file and without.
TEST(AddCli, CrunchedEntriesMeetingTheLastSlotPairTestSound) {
  for (bool work_file : {true, false}) {
    SCOPED_TRACE(work_file ? "work file" : "no work file");
    TempDir d;
    const Bytes early = last_slot_pair_input(mid_square_hash, true, 61, PairFiller::PLAIN_TEXT);
    const Bytes full = last_slot_pair_input(mid_square_hash, false, 62, PairFiller::PLAIN_TEXT);
    write_file(d.file("EARLY.TXT"), early);
    write_file(d.file("FULL.TXT"), full);
    const std::string zultemp = work_file ? "ZULTEMP" : "ZULTEMP=" + d.path + "/missing/";
    RunResult r = run_zul(d.path, {"a", "t", "*.TXT"}, "", {zultemp});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Creating new archive: T.ZUL\n") +
                         line(ADDING, "EARLY.TXT", " analyzing, crunching, done.\n") +
                         line(ADDING, "FULL.TXT", " analyzing, crunching, done.\n"));
    RunResult t = run_zul(d.path, {"t", "t"});
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(t.out, "File EARLY.TXT is okay\nFile FULL.TXT is okay\nNo errors detected\n");
    ASSERT_EQ(::unlink(d.file("EARLY.TXT").c_str()), 0);
    ASSERT_EQ(::unlink(d.file("FULL.TXT").c_str()), 0);
    ASSERT_EQ(run_zul(d.path, {"x", "t"}).exit_code, 0);
    EXPECT_EQ(read_file(d.file("EARLY.TXT")), early);
    EXPECT_EQ(read_file(d.file("FULL.TXT")), full);
  }
}

TEST(AddCli, NotesFollowEachFileAndOnlyTheArchiveIsLeft) {
  TempDir d;
  write_file(d.file("b.txt"), "");
  write_file(d.file("a.txt"), text_like(5000, 1));
  RunResult r = zul(d, {"a", "t", "*.txt"});
  EXPECT_EQ(r.out,
            "Creating new archive: T.ZUL\n" + line(ADDING, "A.TXT", " analyzing, crunching, done.\n") +
                line(ADDING, "B.TXT", STORING));
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "a.txt", "b.txt"}));
  // S: no analysis; N: no notes at all.
  r = zul(d, {"as", "t", "a.txt"});
  EXPECT_EQ(r.out, line(UPDATING, "A.TXT", "storing, done.\n"));
  EXPECT_EQ(entries_of(read_file(d.file("T.ZUL")))[0].method, 2);
  r = zul(d, {"an", "t", "a.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "a.txt", "b.txt"}));
}

TEST(AddCli, NewFilesMergeAmongOldEntriesInNameOrder) {
  TempDir d;
  EntrySpec b = stored("B.C", "old b"), dd = stored("D.C", "old d");
  write_file(d.file("T.ZUL"), archive_bytes({b, dd}));
  for (const char* n : {"e.c", "c.c", "a.c"}) write_file(d.file(n), std::string(n));
  RunResult r = zul(d, {"an", "t", "*.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
  EXPECT_EQ(names_of(es), (std::vector<std::string>{"A.C", "B.C", "C.C", "D.C", "E.C"}));
  // Old entries are copied unchanged.
  EXPECT_EQ(es[1].raw, entry_bytes(b));
  EXPECT_EQ(es[3].raw, entry_bytes(dd));
}

TEST(AddCli, NamesSortAsSignedBytes) {
  // Bytes from 0x80 sort before every ASCII byte; a shorter name before its extensions.
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({stored("\xC4.C", "y"), stored("AB", "x")}));
  write_file(d.file("a"), "1");
  write_file(d.file("abc"), "2");
  RunResult r = zul(d, {"an", "t", "*"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_of(entries_of(read_file(d.file("T.ZUL")))),
            (std::vector<std::string>{"\xC4.C", "A", "AB", "ABC"}));
}

struct StampCase {
  const char* command;
  int file_year;  // the file's stamp against the entry's (2001)
  bool in_archive;
  const char* verb;  // the note's verb, none for a silent run
  bool replaced;
};

TEST(AddCli, UpdateAndFreshenFollowTheStamps) {
  const StampCase cases[] = {
      {"u", 2001, true, nullptr, false},  // equal stamps: silent, entry kept
      {"f", 2001, true, nullptr, false},
      {"u", 2000, true, nullptr, false},  // older file
      {"u", 2005, true, UPDATING, true},
      {"f", 2005, true, UPDATING, true},
      {"a", 2000, true, UPDATING, true},  // A replaces whatever the stamps
      {"f", 2005, false, nullptr, false},  // freshen never adds
      {"u", 2000, false, ADDING, true},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.file_year << " " << c.in_archive);
    TempDir d;
    EntrySpec g = stored("G.C", "gee");
    EntrySpec old = stored("F.C", "old", dos_date(2001, 3, 4), dos_time(5, 6, 8));
    Bytes before = c.in_archive ? archive_bytes({old, g}) : archive_bytes({g});
    write_file(d.file("T.ZUL"), before);
    write_file(d.file("f.c"), "new!");
    set_mtime(d.file("f.c"), c.file_year, 3, 4, 5, 6, 8);
    RunResult r = zul(d, {c.command, "t", "f.c"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.verb ? line(c.verb, "F.C", STORING) : "");
    Bytes after = read_file(d.file("T.ZUL"));
    if (!c.replaced) {
      EXPECT_EQ(after, before);
      continue;
    }
    std::vector<ArchiveEntry> es = entries_of(after);
    ASSERT_EQ(names_of(es), (std::vector<std::string>{"F.C", "G.C"}));
    EXPECT_EQ(es[0].raw, entry_bytes(stored("F.C", "new!", dos_date(c.file_year, 3, 4),
                                            dos_time(5, 6, 8))));
  }
}

// Update makes a new archive as add does; freshen, which adds nothing new, has nothing to
// act on (ArchiveFileCli.OnlyAddMoveAndUpdateMakeANewArchive).
TEST(AddCli, UpdateOnAMissingArchive) {
  TempDir e;
  write_file(e.file("f.c"), "x");
  RunResult r = zul(e, {"u", "t", "f.c"});
  EXPECT_EQ(r.out, "Creating new archive: T.ZUL\n" + line(ADDING, "F.C", STORING));
}

TEST(AddCli, MoveDeletesOnlyWhatWentIntoTheArchive) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({stored("OLD.C", "entry")}));
  write_file(d.file("a.c"), "alpha");
  // A file of 2 GiB cannot be an entry (sizes are signed 32-bit); sparse, so cheap.
  int fd = ::open(d.file("big.c").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, INT64_C(0x80000000)), 0);
  ::close(fd);
  RunResult r = zul(d, {"m", "t", "*.c"});
  ASSERT_EQ(r.exit_code, 2) << r.err;  // one file could not be moved
  EXPECT_EQ(r.out, line(ADDING, "A.C", STORING) + "File too large: big.c\n");
  EXPECT_EQ(names_of(entries_of(read_file(d.file("T.ZUL")))),
            (std::vector<std::string>{"A.C", "OLD.C"}));
  // a.c is in the archive and gone; the one too large stays.
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "big.c"}));
}

// As a user without root's rights: root reads any file.
TEST(AddCli, MoveKeepsAFileThatCannotBeRead) {
  TempDir d;
  open_to_all(d.path);
  write_file(d.file("a.c"), "alpha");
  write_file(d.file("b.c"), "secret");
  ::chmod(d.file("b.c").c_str(), 0);
  auto zul = [](const TempDir& d, const std::vector<std::string>& args) {
    return run_zul_unprivileged(d.path, args, "", {"ZULTEMP"});
  };
  RunResult r = zul(d, {"m", "t", "*.c"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out,
            "Creating new archive: T.ZUL\n" + line(ADDING, "A.C", STORING) +
                "Cannot read file: b.c\n");
  EXPECT_EQ(names_of(entries_of(read_file(d.file("T.ZUL")))), std::vector<std::string>{"A.C"});
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "b.c"}));
  r = zul(d, {"mw", "t", "b.c"});  // W hides the warning
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(path_exists(d.file("b.c")));
}

TEST(AddCli, BackupKeepsTheOldArchive) {
  TempDir d;
  Bytes old = archive_bytes({stored("A.C", "old")});
  write_file(d.file("t.zul"), old);
  write_file(d.file("T.BAK"), "an older backup");
  write_file(d.file("b.c"), "bee");
  RunResult r = zul(d, {"abn", "t", "b.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Keeping backup archive: T.BAK\n");
  EXPECT_EQ(read_file(d.file("T.BAK")), old);
  // The user's lower-case name stays.
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.BAK", "b.c", "t.zul"}));
  EXPECT_EQ(names_of(entries_of(read_file(d.file("t.zul")))),
            (std::vector<std::string>{"A.C", "B.C"}));
}

struct DuplicateCase {
  std::vector<std::string> patterns;
  // Every clashing pair, in the order of the sorted list.
  std::vector<std::pair<const char*, const char*>> pairs;
};

// Every pair but the last goes to the error stream as it is found; the last is the fatal
// message, so that a single pair reads exactly as one fatal error.
std::string duplicate_report(const std::vector<std::pair<const char*, const char*>>& pairs) {
  std::string text;
  for (size_t i = 0; i < pairs.size(); ++i)
    text += std::string(i + 1 == pairs.size() ? "\nABORT:- " : "") + "Duplicate filenames:\n  " +
            pairs[i].first + "\n  " + pairs[i].second + "\n";
  return text;
}

TEST(AddCli, DuplicateStoredNamesAreRefused) {
  const DuplicateCase cases[] = {
      {{"SUB1\\X.C", "SUB2\\X.C"}, {{"SUB1\\x.c", "SUB2\\x.c"}}},
      {{"SUB2\\X.C", "SUB1\\X.C"}, {{"SUB2\\x.c", "SUB1\\x.c"}}},
      // The exchange sort moves SUB1's item behind SUB2's when it swaps A.C forward.
      {{"SUB1\\X.C", "SUB2\\X.C", "A.C"}, {{"SUB2\\x.c", "SUB1\\x.c"}}},
      // Three files of one name are two pairs of neighbours.
      {{"SUB1\\X.C", "SUB2\\X.C", "SUB3\\X.C"},
       {{"SUB1\\x.c", "SUB2\\x.c"}, {"SUB2\\x.c", "SUB3\\x.c"}}},
      // Two names, each clashing, found in mixed order: the exchange sort leaves A, X1, X2,
      // Y2, Y1, and the pairs are named in that order.
      {{"SUB1\\Y.C", "SUB1\\X.C", "A.C", "SUB2\\Y.C", "SUB2\\X.C"},
       {{"SUB1\\x.c", "SUB2\\x.c"}, {"SUB2\\y.c", "SUB1\\y.c"}}},
  };
  for (const DuplicateCase& c : cases) {
    std::string words;
    for (const std::string& p : c.patterns) words += p + " ";
    SCOPED_TRACE(words);
    TempDir d;
    for (const char* sub : {"SUB1", "SUB2", "SUB3"}) ::mkdir(d.file(sub).c_str(), 0700);
    write_file(d.file("SUB1/x.c"), "one");
    write_file(d.file("SUB2/x.c"), "two");
    write_file(d.file("SUB3/x.c"), "three");
    write_file(d.file("SUB1/y.c"), "y one");
    write_file(d.file("SUB2/y.c"), "y two");
    write_file(d.file("a.c"), "a");
    Bytes before = archive_bytes({stored("A.C", "kept")});
    write_file(d.file("T.ZUL"), before);
    std::vector<std::string> args{"a", "t"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    RunResult r = zul(d, args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, duplicate_report(c.pairs));
    EXPECT_EQ(read_file(d.file("T.ZUL")), before);
    EXPECT_EQ(list_dir(d.path),
              (std::vector<std::string>{"SUB1", "SUB2", "SUB3", "T.ZUL", "a.c"}));
  }
}

TEST(AddCli, OneFileThroughTwoPatternsIsAddedOnce) {
  TempDir d;
  write_file(d.file("foo.c"), "foo");
  write_file(d.file("bar.c"), "bar");
  RunResult r = zul(d, {"an", "t", "*.c", "foo.*"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_of(entries_of(read_file(d.file("T.ZUL")))),
            (std::vector<std::string>{"BAR.C", "FOO.C"}));
}

TEST(AddCli, TheArchiveBetweenTwoFindsOfOneFileDoesNotMakeADuplicate) {
  // SUB\t.zul is found twice with the archive t.zul (same stored name) between the two
  // finds: dropping the archive must not leave the two finds as a duplicate pair.
  TempDir d;
  ::mkdir(d.file("sub").c_str(), 0700);
  write_file(d.file("sub/t.zul"), "inner");
  write_file(d.file("t.zul"), archive_bytes({}));
  RunResult r = zul(d, {"an", "t", "sub\\t.zul", "t.zul", "sub\\t.zul"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<ArchiveEntry> es = entries_of(read_file(d.file("t.zul")));
  ASSERT_EQ(names_of(es), std::vector<std::string>{"T.ZUL"});
  EXPECT_EQ(es[0].unpacked_size, 5);
}

TEST(AddCli, PatternDirectoryOpensThereButStoresTheBareName) {
  TempDir d;
  ::mkdir(d.file("sub").c_str(), 0700);
  write_file(d.file("sub/foo.c"), "in sub");
  write_file(d.file("sub/other.c"), "not matched");
  for (const char* pattern : {"SUB\\F*.C", "sub/f*.c"}) {
    SCOPED_TRACE(pattern);
    RunResult r = zul(d, {"a", "t", pattern});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("file:   FOO.C  "), std::string::npos) << r.out;
    std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
    ASSERT_EQ(names_of(es), std::vector<std::string>{"FOO.C"});
    EXPECT_EQ(es[0].crc, crc_of(text_bytes("in sub")));
    ::unlink(d.file("T.ZUL").c_str());
  }
}

TEST(AddCli, HostNamesAreStoredAsShortNames) {
  TempDir d;
  write_file(d.file("foo.c"), "1");
  write_file(d.file("verylongname.txt"), "2");
  write_file(d.file("Mixed.Case.html"), "3");
  RunResult r = zul(d, {"an", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_of(entries_of(read_file(d.file("T.ZUL")))),
            (std::vector<std::string>{"FOO.C", "MIXED.CAS", "VERYLONG.TXT"}));
}

TEST(AddCli, PatternsThatMatchNothing) {
  TempDir d;
  write_file(d.file("a.c"), "a");
  RunResult r = zul(d, {"an", "t", "*.xyz", "a.c"});
  EXPECT_EQ(r.exit_code, 2);  // a.c is added, but nothing of *.xyz
  EXPECT_EQ(r.out, "No files match: *.XYZ\nCreating new archive: T.ZUL\n");
  r = zul(d, {"anw", "t", "*.xyz", "a.c"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");

  TempDir e;
  r = zul(e, {"a", "t", "*.xyz", "nothing"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "No files match: *.XYZ\nNo files match: NOTHING\n");
  EXPECT_EQ(r.err, "\nABORT:- I have no work to do!\n");
  EXPECT_EQ(list_dir(e.path), std::vector<std::string>{});
}

TEST(AddCli, NoPatternsAddEverythingButTheArchiveUnderAnyName) {
  TempDir d;
  write_file(d.file("t.zul"), archive_bytes({stored("OLD.C", "old")}));
  write_file(d.file("T.BAK"), "backup");
  write_file(d.file("T.$$$"), "stale new archive");
  ASSERT_EQ(::link(d.file("t.zul").c_str(), d.file("hard.zul").c_str()), 0);
  ASSERT_EQ(::symlink("t.zul", d.file("soft.zul").c_str()), 0);
  write_file(d.file("a.c"), "a");
  write_file(d.file("noext"), "n");
  RunResult r = zul(d, {"an", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_of(entries_of(read_file(d.file("t.zul")))),
            (std::vector<std::string>{"A.C", "NOEXT", "OLD.C"}));
  // Alone the only file: the archive reached through a link is still left out.
  TempDir e;
  write_file(e.file("X.ZUL"), archive_bytes({}));
  ASSERT_EQ(::symlink("X.ZUL", e.file("y.dat").c_str()), 0);
  r = zul(e, {"a", "x"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- I have no work to do!\n");
}

TEST(AddCli, AFileNamedLikeTheWorkFileIsAddedWhole) {
  TempDir d;
  const Bytes text = text_like(10000, 21);
  write_file(d.file("$ZULTEMP.CRN"), text);
  RunResult r = zul(d, {"mn", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});  // moved: gone
  std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].name, "$ZULTEMP.CRN");
  EXPECT_EQ(es[0].method, 6);
  EXPECT_EQ(es[0].unpacked_size, 10000);
  EXPECT_EQ(es[0].crc, crc_of(text));
  r = zul(d, {"xn", "t"});
  EXPECT_EQ(read_file(d.file("$ZULTEMP.CRN")), text);
}

TEST(AddCli, NewArchiveTakesItsNewestEntrysStamp) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({stored("OLD.C", "o", dos_date(2015, 6, 7),
                                                    dos_time(8, 9, 10))}));
  write_file(d.file("a.c"), "a");
  set_mtime(d.file("a.c"), 2012, 1, 2, 3, 4, 6);
  RunResult r = zul(d, {"an", "t", "a.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mtime_of(d.file("T.ZUL")), local_time(2015, 6, 7, 8, 9, 10));
  write_file(d.file("b.c"), "b");
  set_mtime(d.file("b.c"), 2020, 2, 3, 4, 5, 7);  // odd seconds round down
  r = zul(d, {"an", "t", "b.c"});
  EXPECT_EQ(mtime_of(d.file("T.ZUL")), local_time(2020, 2, 3, 4, 5, 6));
}

TEST(AddCli, WorkFileUnderZultempLeavesNothingBehind) {
  TempDir d, work;
  write_file(d.file("a.txt"), text_like(20000, 2));
  RunResult r = run_zul(d.path, {"a", "t"}, "", {"ZULTEMP=" + work.path + "/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(entries_of(read_file(d.file("T.ZUL")))[0].method, 6);
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "a.txt"}));
  EXPECT_EQ(list_dir(work.path), std::vector<std::string>{});
  // A missing work directory: the same entry, crunched straight into the archive.
  Bytes with = read_file(d.file("T.ZUL"));
  ::unlink(d.file("T.ZUL").c_str());
  r = run_zul(d.path, {"a", "t"}, "", {"ZULTEMP=" + work.path + "/missing/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(d.file("T.ZUL")), with);
}

}  // namespace

namespace {

// An archive under the crunch work file's name is never emptied by the work file: the
// files are packed without one, and the old entries survive.
TEST(AddCli, ArchiveUnderTheWorkFileNameSurvives) {
  TempDir d;
  // Larger than the read buffer, so the old archive is still being read from the file.
  write_file(d.file("OLD.TXT"), random_bytes(3 << 20, 1));
  ASSERT_EQ(run_zul(d.path, {"an", "$zultemp.crn", "old.txt"}, "", {"ZULTEMP"}).exit_code, 0);
  ::unlink(d.file("OLD.TXT").c_str());
  write_file(d.file("NEW.TXT"), text_like(20000, 2));
  RunResult r = run_zul(d.path, {"an", "$zultemp.crn", "new.txt"}, "", {"ZULTEMP"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  RunResult t = run_zul(d.path, {"t", "$zultemp.crn"});
  EXPECT_EQ(t.out, "File NEW.TXT is okay\nFile OLD.TXT is okay\nNo errors detected\n");
}

}  // namespace
