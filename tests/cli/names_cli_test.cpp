// Names as users meet them: the spelling a user typed finds the file first, directories
// are never cut, a pattern selects the entry its file was added under, move deletes only
// the file it read, creation never takes a file by its short name, and entry names cannot
// drive the terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/test_util.h"

namespace {

std::vector<std::string> names_of(const std::vector<ArchiveEntry>& es) {
  std::vector<std::string> n;
  for (const ArchiveEntry& e : es) n.push_back(e.name);
  return n;
}

std::vector<std::string> entry_names(const std::string& archive) {
  return names_of(entries_of(read_file(archive)));
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

RunResult zul(const TempDir& d, const std::vector<std::string>& args) {
  return run_zul(d.path, args, "", {"ZULTEMP"});
}

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

TEST(NamesCli, TheDirectoryAsTypedIsFoundBeforeOneThatDiffersInCase) {
  TempDir d;
  make_dir(d.file("Data"));
  make_dir(d.file("data"));
  write_file(d.file("Data/f.txt"), "upper");
  write_file(d.file("data/f.txt"), "lower");
  RunResult r = zul(d, {"m", "data/arc2", "data/f.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Messages keep the upper-cased names.
  EXPECT_EQ(r.out.rfind("Creating new archive: DATA/ARC2.ZUL\nAdding file:   F.TXT  ", 0), 0u)
      << r.out;
  EXPECT_EQ(list_dir(d.file("data")), std::vector<std::string>{"ARC2.ZUL"});
  EXPECT_EQ(list_dir(d.file("Data")), std::vector<std::string>{"f.txt"});
  EXPECT_EQ(text_of(d.file("Data/f.txt")), "upper");
  std::vector<ArchiveEntry> es = entries_of(read_file(d.file("data/ARC2.ZUL")));
  ASSERT_EQ(names_of(es), std::vector<std::string>{"F.TXT"});
  EXPECT_EQ(es[0].crc, crc_of(bytes_of("lower")));

  // Read-only commands find the archive the same way.
  write_file(d.file("Data/ARC2.ZUL"), archive_bytes({text_entry("OTHER.C", "x")}));
  r = zul(d, {"l", "data/arc2"});
  EXPECT_NE(r.out.find("F.TXT "), std::string::npos) << r.out;
  r = zul(d, {"l", "Data/arc2"});
  EXPECT_NE(r.out.find("OTHER.C "), std::string::npos) << r.out;
}

TEST(NamesCli, TheArchiveAsTypedIsFoundBeforeOneThatDiffersInCase) {
  TempDir d;
  write_file(d.file("arc.zul"), archive_bytes({text_entry("LOWER.C", "l")}));
  write_file(d.file("ARC.ZUL"), archive_bytes({text_entry("UPPER.C", "u")}));
  struct Case {
    const char* word;
    const char* entry;
  } const cases[] = {
      {"arc.zul", "LOWER.C "},
      {"ARC.ZUL", "UPPER.C "},
      {"arc", "UPPER.C "},  // "arc.ZUL" names neither: ignoring case, the first in byte order
  };
  for (const Case& c : cases) {
    RunResult r = zul(d, {"l", c.word});
    EXPECT_NE(r.out.find(c.entry), std::string::npos) << c.word << "\n" << r.out;
  }
  // A rewrite keeps the user's file and name.
  write_file(d.file("new.c"), "n");
  ASSERT_EQ(zul(d, {"an", "arc.zul", "new.c"}).exit_code, 0);
  EXPECT_EQ(entry_names(d.file("arc.zul")), (std::vector<std::string>{"LOWER.C", "NEW.C"}));
  EXPECT_EQ(entry_names(d.file("ARC.ZUL")), std::vector<std::string>{"UPPER.C"});
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"ARC.ZUL", "arc.zul", "new.c"}));
}

TEST(NamesCli, APatternNamingAFileExactlySelectsThatFileOnly) {
  TempDir d;
  write_file(d.file("case.txt"), "lower");
  write_file(d.file("Case.TXT"), "mixed");
  RunResult r = zul(d, {"an", "cs", "case.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<ArchiveEntry> es = entries_of(read_file(d.file("CS.ZUL")));
  ASSERT_EQ(names_of(es), std::vector<std::string>{"CASE.TXT"});
  EXPECT_EQ(es[0].crc, crc_of(bytes_of("lower")));
  r = zul(d, {"an", "cs", "Case.TXT"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(entries_of(read_file(d.file("CS.ZUL")))[0].crc, crc_of(bytes_of("mixed")));

  // A long name typed in full is its own file, not another with its short name.
  write_file(d.file("z3_macros.h"), "macros");
  write_file(d.file("z3_macro_other.h"), "other");
  r = zul(d, {"an", "cs", "z3_macros.h"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  es = entries_of(read_file(d.file("CS.ZUL")));
  ASSERT_EQ(names_of(es), (std::vector<std::string>{"CASE.TXT", "Z3_MACRO.H"}));
  EXPECT_EQ(es[1].crc, crc_of(bytes_of("macros")));

  // Wildcards, and a name that is no file's own, still list every match: refused.
  const Bytes before = read_file(d.file("CS.ZUL"));
  for (const char* pattern : {"c*.txt", "CASE.TXT", "z3_macro.h"}) {
    r = zul(d, {"an", "cs", pattern});
    EXPECT_EQ(r.exit_code, 255) << pattern;
    EXPECT_EQ(r.err.rfind("\nABORT:- Duplicate filenames:\n  ", 0), 0u) << pattern << r.err;
    EXPECT_EQ(read_file(d.file("CS.ZUL")), before) << pattern;
  }
}

TEST(NamesCli, DirectoryPartsAreNeverCut) {
  TempDir d;
  make_dir(d.file("projects"));
  make_dir(d.file("projects_2024"));
  write_file(d.file("f.c"), "f");
  RunResult r = zul(d, {"a", "projects_2024/ARC", "f.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Creating new archive: PROJECTS_2024/ARC.ZUL\n", 0), 0u) << r.out;
  EXPECT_EQ(list_dir(d.file("projects_2024")), std::vector<std::string>{"ARC.ZUL"});
  // Convert's work file and the backup lie beside the archive too.
  r = zul(d, {"cb", "projects_2024/ARC"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(list_dir(d.file("projects_2024")), (std::vector<std::string>{"ARC.BAK", "ARC.ZUL"}));
  EXPECT_EQ(list_dir(d.file("projects")), std::vector<std::string>{});

  // Nine levels of eight characters: 81 characters of directory.
  std::string deep;
  for (char c = 'a'; c <= 'i'; ++c) {
    deep += std::string(8, c) + "/";
    make_dir(d.file(deep));
  }
  r = zul(d, {"an", deep + "arc", "f.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(list_dir(d.file(deep)), std::vector<std::string>{"ARC.ZUL"});
  EXPECT_EQ(entry_names(d.file(deep + "ARC.ZUL")), std::vector<std::string>{"F.C"});
  r = zul(d, {"l", deep + "arc"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("F.C "), std::string::npos) << r.out;
}

// A pattern's directory ends at its last separator of either kind: "A\B/" names A/B, not
// A. Move then reads and deletes the file found there, never its namesake one level up.
TEST(NamesCli, APatternsDirectoryEndsAtItsLastSeparatorOfEitherKind) {
  TempDir d;
  const std::string patterns[] = {"A\\B/*.C", "B:A\\B/*.C", "A/B\\*.C", d.path + "/A\\B/*.C"};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    make_dir(d.file("A"));
    make_dir(d.file("A/B"));
    write_file(d.file("A/F.C"), "outer");
    write_file(d.file("A/B/F.C"), "inner");
    RunResult r = zul(d, {"m", "arc", pattern});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<ArchiveEntry> es = entries_of(read_file(d.file("ARC.ZUL")));
    ASSERT_EQ(names_of(es), std::vector<std::string>{"F.C"});
    EXPECT_EQ(es[0].crc, crc_of(bytes_of("inner")));
    EXPECT_EQ(list_dir(d.file("A/B")), std::vector<std::string>{});
    EXPECT_EQ(text_of(d.file("A/F.C")), "outer");
    ASSERT_EQ(::unlink(d.file("ARC.ZUL").c_str()), 0);
    ASSERT_EQ(::unlink(d.file("A/F.C").c_str()), 0);
    ASSERT_EQ(::rmdir(d.file("A/B").c_str()), 0);
    ASSERT_EQ(::rmdir(d.file("A").c_str()), 0);
  }
}

TEST(NamesCli, TheNameAFileWasAddedUnderSelectsItsEntry) {
  TempDir d;
  write_file(d.file("z3_macros.h"), "macros");
  write_file(d.file("verylongname.txt"), "long");
  ASSERT_EQ(zul(d, {"an", "arc", "z3_macros.h", "verylongname.txt"}).exit_code, 0);
  ASSERT_EQ(entry_names(d.file("ARC.ZUL")),
            (std::vector<std::string>{"VERYLONG.TXT", "Z3_MACRO.H"}));
  RunResult r = zul(d, {"l", "arc", "z3_macros.h"});
  EXPECT_NE(r.out.find("\nZ3_MACRO.H "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("File not found"), std::string::npos) << r.out;
  r = zul(d, {"p", "arc", "verylongname.*"});
  EXPECT_EQ(r.out, "long\f");
  // A directory part still matches no stored name.
  r = zul(d, {"l", "arc", "sub/z3_macros.h"});
  EXPECT_EQ(r.out.find("Z3_MACRO.H "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File not found: SUB/Z3_MACROS.H\n"), std::string::npos) << r.out;
  r = zul(d, {"d", "arc", "z3_macros.h"});
  EXPECT_EQ(r.out, "Deleting file: Z3_MACRO.H\n");
  EXPECT_EQ(entry_names(d.file("ARC.ZUL")), std::vector<std::string>{"VERYLONG.TXT"});
}

struct SharedShortName {
  std::vector<std::string> args;
  const char* bystander;  // a file that only shares the short name of a file zul creates
  bool backup;            // the run leaves T.BAK
};

TEST(NamesCli, CreationNeverWritesAFileThatOnlySharesTheShortName) {
  const SharedShortName cases[] = {
      {{"an", "t", "f.txt"}, "t.$$$old", false},       // T.$$$, the new archive
      {{"abn", "t", "f.txt"}, "t.bakery", true},       // T.BAK, the backup
      {{"cn", "t"}, "$zultemp.cvtx", false},           // $ZULTEMP.CVT, the convert work file
  };
  for (const SharedShortName& c : cases) {
    SCOPED_TRACE(c.bystander);
    TempDir d;
    write_file(d.file("f.txt"), "eff");
    // Convert makes its work file only for an entry past 8 MiB.
    const size_t words = c.args[0] == "cn" ? (8u << 20) / 4 + 1 : 5;
    std::string old;
    for (size_t k = 0; k < words; ++k) old += "old ";
    write_file(d.file("T.ZUL"), archive_bytes({text_entry("OLD.TXT", old)}));
    write_file(d.file(c.bystander), "keep me");
    RunResult r = zul(d, c.args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(text_of(d.file(c.bystander)), "keep me");
    std::vector<std::string> want = {"T.ZUL", "f.txt", c.bystander};
    if (c.backup) want.push_back("T.BAK");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(d.path), want);
    RunResult t = zul(d, {"t", "t"});
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  }
}

TEST(NamesCli, ControlBytesInEntryNamesAreShownAsQuestionMarks) {
  TempDir d;
  const char* name = "A\x1b[2J.C";
  EntrySpec bad = text_entry("B\x07.C", "bell");
  bad.crc = 0x1234;
  const Bytes archive = archive_bytes({text_entry(name, "x"), bad});
  const std::string line = "A?[2J.C" + std::string(14, ' ') + "1  ";  // "%-12s  %8ld  "
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  } const cases[] = {
      {{"l", "t"}, line},
      {{"v", "t"}, line},
      {{"t", "t"}, "File A?[2J.C is okay\n"},
      {{"t", "t"}, "WARNING: File B?.C fails CRC check\n"},
      {{"r", "t", "a*"}, "File A?[2J.C is not a .BAS, .BAT, .COM, or .EXE\n"},
      {{"d", "t", "a*.*"}, "Deleting file: A?[2J.C\n"},
      {{"c", "t", "a*.*"}, "Converting file: A?[2J.C        reading, "},
      {{"x", "t"}, "A?[2J.C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    write_file(d.file("T.ZUL"), archive);
    RunResult r = zul(d, c.args);
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    for (char b : r.out + r.err)
      EXPECT_FALSE((b >= 0x01 && b <= 0x1F && b != '\n' && b != '\f') || b == 0x7F)
          << "byte " << int(b) << " in\n" << r.out;
  }
  // A host file's control byte reaches its entry's name; the note shows it as "?".
  TempDir e;
  write_file(e.file("\x1b.c"), "escape");
  RunResult r = zul(e, {"a", "t"});
  EXPECT_NE(r.out.find("Adding file:   ?.C  "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// 0x9B is CSI on a terminal that reads 8-bit codes: the bytes 0x80 to 0x9F are shown as "?"
// like the other controls, while extraction still creates the name as stored.
TEST(NamesCli, EightBitControlBytesInEntryNamesAreShownAsQuestionMarks) {
  TempDir d;
  const std::string csi = "A\x9b" "2J.C", next_line = "\x85\x80X.C";
  const Bytes archive = archive_bytes({text_entry(csi.c_str(), "x"), text_entry(next_line.c_str(), "y")});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } const cases[] = {
      {{"l", "t"}, {"A?2J.C" + std::string(15, ' ') + "1  ", "??X.C" + std::string(16, ' ') + "1  "}},
      {{"t", "t"}, {"File A?2J.C is okay\n", "File ??X.C is okay\n"}},
      {{"x", "t"}, {"Extracting file: A?2J.C\n", "Extracting file: ??X.C\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    write_file(d.file("T.ZUL"), archive);
    RunResult r = zul(d, c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const std::string& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    for (char b : r.out + r.err) {
      const unsigned char u = static_cast<unsigned char>(b);
      EXPECT_FALSE(u >= 0x80 && u <= 0x9F) << "byte " << int(u) << " in\n" << r.out;
    }
  }
  EXPECT_EQ(text_of(d.file(csi)), "x");
  EXPECT_EQ(text_of(d.file(next_line)), "y");
}

// Move deletes exactly the file it read. zul's standard output goes into a pipe that the
// test leaves full, so that zul stalls on its notes after it has read the first two files
// and before it deletes anything; meanwhile the first file is replaced and the second
// renamed. Four hundred notes of 44 bytes are far more than one free pipe page and one
// stdio buffer, so the stall comes long before the deleting.
TEST(NamesCli, MoveDeletesOnlyTheFileItRead) {
  TempDir d;
  constexpr int FILES = 400;
  char name[16];
  for (int i = 0; i < FILES; ++i) {
    std::snprintf(name, sizeof name, "f%03d.c", i);
    write_file(d.file(name), std::string("original ") + name);
  }
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, d.path.c_str(), IN_CLOSE_NOWRITE), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Fill the pipe, then free one page.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  char page[4096];
  std::memset(page, '#', sizeof page);
  size_t filled = 0;
  while (::write(fds[1], page, sizeof page) == static_cast<ssize_t>(sizeof page)) filled += sizeof page;
  ASSERT_EQ(::read(fds[0], page, sizeof page), static_cast<ssize_t>(sizeof page));
  filled -= sizeof page;
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(fds[1], 1);
    ::dup2(null, 2);
    if (::chdir(d.path.c_str()) != 0) ::_exit(120);
    ::unsetenv("ZULTEMP");
    // One thread reads the files one after the other in name order, which the timing below
    // counts on; worker threads read them ahead in any order.
    ::setenv("ZULTHREADS", "1", 1);
    std::string prog = ZUL_BINARY;
    std::string a0 = "zul", a1 = "ms", a2 = "t", a3 = "*.c";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    ::execv(prog.c_str(), argv);
    ::_exit(121);
  }
  ::close(fds[1]);

  // Wait until zul has read and closed f001.c (it reads the files in name order). The
  // bound only keeps a broken run from hanging the test.
  bool seen = false;
  for (int rounds = 0; !seen && rounds < 600; ++rounds) {
    struct pollfd p = {watch, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    alignas(struct inotify_event) char buf[4096];
    ssize_t n = ::read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(buf + at);
      if (ev->len && std::strcmp(ev->name, "f001.c") == 0) seen = true;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
    }
  }
  ::close(watch);
  EXPECT_TRUE(seen);
  write_file(d.file("new.tmp"), "replacement");
  EXPECT_EQ(::rename(d.file("new.tmp").c_str(), d.file("f000.c").c_str()), 0);
  EXPECT_EQ(::rename(d.file("f001.c").c_str(), d.file("F001.C").c_str()), 0);

  std::string out;
  for (ssize_t n; (n = ::read(fds[0], page, sizeof page)) > 0;) out.append(page, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);  // two files copied, not moved
  ASSERT_GE(out.size(), filled);
  out.erase(0, filled);
  EXPECT_EQ(out.find('#'), std::string::npos);

  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"F001.C", "T.ZUL", "f000.c"}));
  EXPECT_EQ(text_of(d.file("f000.c")), "replacement");
  EXPECT_EQ(text_of(d.file("F001.C")), "original f001.c");
  EXPECT_NE(out.find("Cannot unsave f000.c\n"), std::string::npos) << out.substr(out.size() - 200);
  EXPECT_NE(out.find("Cannot unsave f001.c\n"), std::string::npos) << out.substr(out.size() - 200);
  std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
  ASSERT_EQ(es.size(), static_cast<size_t>(FILES));
  EXPECT_EQ(es[0].name, "F000.C");
  EXPECT_EQ(es[0].crc, crc_of(bytes_of("original f000.c")));
}

}  // namespace
