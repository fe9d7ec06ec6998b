// Run: programs unpacked into a work file in the current directory, run through the
// interpreter named by COMSPEC, and deleted again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_util.h"

namespace {

const std::vector<std::string> SHELL = {"COMSPEC=/bin/sh"};

TEST(RunCli, RunsBatchAndComEntriesInArchiveOrderAndDeletesTheirWorkFiles) {
  TempDir d;
  // The interpreter's output interleaves with zul's notes in the order things happened.
  write_file(d.file("T.ZUL"),
             archive_bytes({text_entry("A.BAT", "echo from a\necho a >> log\n"),
                            text_entry("READ.ME", "echo never >> log\n"),
                            text_entry("Z.COM", "echo from z\necho z >> log\n")}));
  RunResult r = run_zul(d.path, {"r", "t", "*.*"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 2) << r.err;  // READ.ME was selected and not run
  EXPECT_EQ(r.out,
            "Invoking file: A.BAT\nfrom a\n"
            "File READ.ME is not a .BAS, .BAT, .COM, or .EXE\n"
            "Invoking file: Z.COM\nfrom z\n");
  EXPECT_EQ(text_of(d.file("log")), "a\nz\n");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "log"}));

  // W hides the refusal, N the notes; the programs still run.
  r = run_zul(d.path, {"rwn", "t"}, "", SHELL);
  EXPECT_EQ(r.out, "from a\nfrom z\n");
  EXPECT_EQ(text_of(d.file("log")), "a\nz\na\nz\n");
}

TEST(RunCli, WorkFileIsPrivateAndHoldsTheUnpackedProgram) {
  TempDir d;
  // A long, repetitive script is packed by add, so the run unpacks it through a codec and
  // the work file must be complete and closed before the interpreter reads it.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "# line of padding for the packer\n";
  text += "stat -c %a '$ZULTEMP.BAT' > mode\necho done > marker\n";
  write_file(d.file("big.bat"), text);
  RunResult r = run_zul(d.path, {"an", "t", "big.bat"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ::unlink(d.file("big.bat").c_str());
  r = run_zul(d.path, {"r", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Invoking file: BIG.BAT\n");
  EXPECT_EQ(text_of(d.file("marker")), "done\n");
  // Created executable for its owner only.
  EXPECT_EQ(text_of(d.file("mode")), "700\n");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "marker", "mode"}));
}

// A work file that could not be written whole is never run: the run ends at once with the
// fatal message, and the partial work file goes.
TEST(RunCli, WorkFileThatFailsToWriteIsNeverRun) {
  // Its first line alone would leave the marker; 600 KiB take three writes of the stream.
  std::string text = "echo ran > marker\n";
  while (text.size() < 600 * 1024) text += "# line of padding " + std::to_string(text.size()) + "\n";
  const Bytes archive = archive_bytes({text_entry("BIG.BAT", text)});
  const char* asan = std::getenv("ASAN_OPTIONS");
  // (A short write is no failure: the rest goes out with the next.)
  for (const char* kind : {"enospc", "zero"}) {
    for (const char* n : {"1", "3"}) {
      SCOPED_TRACE(std::string(kind) + " at write " + n);
      TempDir d;
      write_file(d.file("T.ZUL"), archive);
      RunResult r = run_zul(d.path, {"r", "t"}, "",
                            {"COMSPEC=/bin/sh", "LD_PRELOAD=" ZUL_FAULT_SHIM, "ZUL_FAULT_CALL=write",
                             "ZUL_FAULT_PATH=$ZULTEMP", std::string("ZUL_FAULT_KIND=") + kind,
                             std::string("ZUL_FAULT_N=") + n,
                             std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                 "verify_asan_link_order=0"});
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.err, "\nABORT:- Write fail (disk full?)\n");
      EXPECT_EQ(r.out, "Invoking file: BIG.BAT\n");
      EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});
    }
  }
}

TEST(RunCli, PatternWithoutExtensionSelectsEveryExtension) {
  TempDir d;
  write_file(d.file("T.ZUL"),
             archive_bytes({text_entry("PROG.BAT", "echo bat >> log\n"),
                            text_entry("PROG.COM", "echo com >> log\n"),
                            text_entry("PROGRAM.BAT", "echo program >> log\n")}));
  RunResult r = run_zul(d.path, {"r", "t", "prog", "none", "x.bat"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  // The patterns that matched nothing are reported as given, not completed with ".*".
  EXPECT_EQ(r.out,
            "Invoking file: PROG.BAT\nInvoking file: PROG.COM\n"
            "File not found: NONE\nFile not found: X.BAT\n");
  EXPECT_EQ(text_of(d.file("log")), "bat\ncom\n");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "log"}));
}

TEST(RunCli, EntriesThatCannotRunAreRefused) {
  TempDir d;
  write_file(d.file("T.ZUL"),
             archive_bytes({text_entry("NOEXT", "echo noext >> log\n"),
                            text_entry("PROG.TXT", "echo txt >> log\n"),
                            text_entry("PROG.BA", "echo ba >> log\n")}));
  RunResult r = run_zul(d.path, {"r", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out,
            "File NOEXT is not a .BAS, .BAT, .COM, or .EXE\n"
            "File PROG.TXT is not a .BAS, .BAT, .COM, or .EXE\n"
            "File PROG.BA is not a .BAS, .BAT, .COM, or .EXE\n");
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});
}

TEST(RunCli, ProgramThatChangesDirectoryLeavesNoWorkFileBehind) {
  TempDir d;
  ASSERT_EQ(::mkdir(d.file("w").c_str(), 0700), 0);
  write_file(d.file("w/T.ZUL"), archive_bytes({text_entry("UP.BAT", "cd ..\necho up > up\n"),
                                               text_entry("HERE.BAT", "echo here > here\n")}));
  RunResult r = run_zul(d.file("w"), {"rn", "t", "up", "here"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"up", "w"}));
  // The second program ran where the first one started.
  EXPECT_EQ(list_dir(d.file("w")), (std::vector<std::string>{"T.ZUL", "here"}));
}

TEST(RunCli, DirectoryWithBackslashInItsNameStaysCurrent) {
  TempDir d;
  // "a\b" read back as an old-style name is a/b: a second directory that must not become
  // current, or the work file would be left behind and the next program run there.
  ASSERT_EQ(::mkdir(d.file("a\\b").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(d.file("a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(d.file("a/b").c_str(), 0700), 0);
  write_file(d.file("a\\b/T.ZUL"),
             archive_bytes({text_entry("ONE.BAT", "echo 1 > one\n"),
                            text_entry("TWO.BAT", "echo 2 > two\n")}));
  RunResult r = run_zul(d.file("a\\b"), {"r", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Invoking file: ONE.BAT\nInvoking file: TWO.BAT\n");
  EXPECT_EQ(list_dir(d.file("a\\b")), (std::vector<std::string>{"T.ZUL", "one", "two"}));
  EXPECT_TRUE(list_dir(d.file("a/b")).empty());
}

TEST(RunCli, LeftOverWorkFileStopsTheRunUnlessWarningsAreOff) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("RUN.COM", "echo ran > marker\n")}));
  write_file(d.file("$ZULTEMP.COM"), "old work file\n");
  ASSERT_EQ(::chmod(d.file("$ZULTEMP.COM").c_str(), 0700), 0);  // as a killed run leaves it
  RunResult r = run_zul(d.path, {"r", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nABORT:- Temporary file $ZULTEMP.COM already exists\n");
  EXPECT_EQ(text_of(d.file("$ZULTEMP.COM")), "old work file\n");
  EXPECT_FALSE(path_exists(d.file("marker")));

  r = run_zul(d.path, {"rw", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Invoking file: RUN.COM\n");
  EXPECT_EQ(text_of(d.file("marker")), "ran\n");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "marker"}));

  // A file of the user's own that no run left (another mode) is not a work file: W does not
  // make it one, and it stays as it is.
  ::unlink(d.file("marker").c_str());
  write_file(d.file("$ZULTEMP.COM"), "mine\n");
  ASSERT_EQ(::chmod(d.file("$ZULTEMP.COM").c_str(), 0644), 0);
  r = run_zul(d.path, {"rw", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Temporary file $ZULTEMP.COM already exists\n");
  EXPECT_EQ(text_of(d.file("$ZULTEMP.COM")), "mine\n");
  EXPECT_FALSE(path_exists(d.file("marker")));
}

TEST(RunCli, ArchiveUnderTheWorkNameIsNeverOverwritten) {
  TempDir d;
  const Bytes a = archive_bytes({text_entry("RUN.COM", "echo ran > marker\n")});
  write_file(d.file("$ZULTEMP.COM"), a);
  RunResult r = run_zul(d.path, {"rw", "$zultemp.com"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Temporary file $ZULTEMP.COM already exists\n");
  EXPECT_EQ(read_file(d.file("$ZULTEMP.COM")), a);
  EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"$ZULTEMP.COM"});
}

TEST(RunCli, WorkNameThatIsNoPlainFileCannotBeCreated) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("RUN.BAT", "echo ran > marker\n")}));
  write_file(d.file("target"), "keep\n");
  struct Case {
    const char* what;
    bool link;  // a symbolic link to `target`, else a directory
  };
  for (const Case& c : {Case{"symbolic link", true}, Case{"directory", false}}) {
    SCOPED_TRACE(c.what);
    const std::string work = d.file("$ZULTEMP.BAT");
    ASSERT_EQ(c.link ? ::symlink("target", work.c_str()) : ::mkdir(work.c_str(), 0700), 0);
    RunResult r = run_zul(d.path, {"rw", "t"}, "", SHELL);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "\nABORT:- Unable to create temporary file $ZULTEMP.BAT\n");
    EXPECT_EQ(text_of(d.file("target")), "keep\n");
    EXPECT_FALSE(path_exists(d.file("marker")));
    c.link ? ::unlink(work.c_str()) : ::rmdir(work.c_str());
  }
}

TEST(RunCli, NothingRunsWithoutAnInterpreterButTheWorkFileComesAndGoes) {
  for (const char* comspec : {"COMSPEC", "COMSPEC=", "COMSPEC=/no/such/shell"}) {
    SCOPED_TRACE(comspec);
    TempDir d;
    write_file(d.file("T.ZUL"), archive_bytes({text_entry("RUN.BAT", "echo ran > marker\n")}));
    // With W an old work file is overwritten; that it is gone afterwards shows the run made
    // and deleted it.
    write_file(d.file("$ZULTEMP.BAT"), "old\n");
    ASSERT_EQ(::chmod(d.file("$ZULTEMP.BAT").c_str(), 0700), 0);
    RunResult r = run_zul(d.path, {"rw", "t"}, "", {comspec});
    EXPECT_EQ(r.exit_code, 2) << r.err;  // nothing ran
    EXPECT_EQ(r.out, "Invoking file: RUN.BAT\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"});
  }
}

TEST(RunCli, EntryFailingItsChecksumIsNotRun) {
  TempDir d;
  EntrySpec bad = text_entry("BAD.BAT", "echo bad >> log\n");
  bad.crc = 0;
  write_file(d.file("T.ZUL"), archive_bytes({bad, text_entry("GOOD.BAT", "echo good >> log\n")}));
  RunResult r = run_zul(d.path, {"r", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out,
            "Invoking file: BAD.BAT\nWARNING: File BAD.BAT fails CRC check\n"
            "Invoking file: GOOD.BAT\n");
  EXPECT_EQ(text_of(d.file("log")), "good\n");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "log"}));
  r = run_zul(d.path, {"rw", "t", "bad"}, "", SHELL);
  EXPECT_EQ(r.out, "Invoking file: BAD.BAT\n");
  EXPECT_EQ(text_of(d.file("log")), "good\n");
}

TEST(RunCli, BasicProgramIsHandedToBasica) {
  TempDir d;
  ASSERT_EQ(::mkdir(d.file("bin").c_str(), 0700), 0);
  // A stand-in interpreter records its arguments and the program it was given.
  write_file(d.file("bin/BASICA"), "#!/bin/sh\necho \"$@\" > args\ncat \"$1.BAS\" > seen\n");
  ASSERT_EQ(::chmod(d.file("bin/BASICA").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(d.file("w").c_str(), 0700), 0);
  write_file(d.file("w/T.ZUL"), archive_bytes({text_entry("GAME.BAS", "10 PRINT \"HI\"\n")}));
  const std::string path = "PATH=" + d.file("bin") + ":/usr/bin:/bin";
  RunResult r = run_zul(d.file("w"), {"r", "t"}, "", {"COMSPEC=/bin/sh", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Invoking file: GAME.BAS\n");
  // $ZULTEMP is passed as a name, never expanded as a variable.
  EXPECT_EQ(text_of(d.file("w/args")), "$ZULTEMP\n");
  EXPECT_EQ(text_of(d.file("w/seen")), "10 PRINT \"HI\"\n");
  EXPECT_EQ(list_dir(d.file("w")), (std::vector<std::string>{"T.ZUL", "args", "seen"}));

  // No BASICA on the machine: nothing runs, the work file still goes.
  TempDir e;
  write_file(e.file("T.ZUL"), archive_bytes({text_entry("GAME.BAS", "10 PRINT \"HI\"\n")}));
  r = run_zul(e.path, {"r", "t"}, "", {"COMSPEC=/bin/sh", "PATH=" + e.file("none")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Invoking file: GAME.BAS\n");
  EXPECT_EQ(list_dir(e.path), std::vector<std::string>{"T.ZUL"});
}

TEST(RunCli, WorkFileThatCannotBeDeletedIsReported) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("SELF.BAT", "rm '$ZULTEMP.BAT'\n"),
                                             text_entry("NEXT.BAT", "echo next > marker\n")}));
  RunResult r = run_zul(d.path, {"r", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Invoking file: SELF.BAT\nCannot unsave temporary file $ZULTEMP.BAT\n"
            "Invoking file: NEXT.BAT\n");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "marker"}));
  r = run_zul(d.path, {"rw", "t", "self"}, "", SHELL);
  EXPECT_EQ(r.out, "Invoking file: SELF.BAT\n");
}

TEST(RunCli, MissingArchiveIsFatal) {
  TempDir d;
  RunResult r = run_zul(d.path, {"r", "t"}, "", SHELL);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Cannot read archive: T.ZUL\n");
  EXPECT_TRUE(list_dir(d.path).empty());
}

// Each kind is started as the very work file run wrote, by its path, executable by its owner
// alone.
TEST(RunCli, EveryKindRunsItsOwnWorkFile) {
  for (const char* ext : {"BAT", "COM", "EXE"}) {
    SCOPED_TRACE(ext);
    TempDir d;
    write_file(d.file("T.ZUL"), archive_bytes({text_entry((std::string("P.") + ext).c_str(),
                                                          "echo \"$0\" > name\n"
                                                          "stat -c %a \"$0\" > mode\n")}));
    RunResult r = run_zul(d.path, {"r", "t"}, "", SHELL);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Invoking file: P.") + ext + "\n");
    EXPECT_EQ(text_of(d.file("name")), std::string("./$ZULTEMP.") + ext + "\n");
    EXPECT_EQ(text_of(d.file("mode")), "700\n");
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "mode", "name"}));
  }
}

// Another user's file under any name the old search for `$ZULTEMP` tried (.COM, .EXE, .BAT,
// any case) stops the run, with warnings off too: nothing of it runs, and its mode and bytes
// stay. So does a symbolic link there, whose target's mode is never changed.
TEST(RunCli, AProgramAnotherUserPlantedNeverRuns) {
  if (!running_as_root()) GTEST_SKIP() << "planting as another user needs root";
  struct Case {
    const char* planted;
    const char* shown;
    bool link;  // a symbolic link to a private file of root's
  };
  for (const Case& c : {Case{"$zultemp.com", "$ZULTEMP.COM", false},
                        Case{"$ZULTEMP.EXE", "$ZULTEMP.EXE", false},
                        Case{"$Zultemp.bat", "$ZULTEMP.BAT", false},
                        Case{"$ZULTEMP.BAT", "$ZULTEMP.BAT", false},
                        Case{"$ZULTEMP.COM", "$ZULTEMP.COM", true}}) {
    for (const char* command : {"r", "rw"}) {
      SCOPED_TRACE(std::string(c.planted) + " " + command);
      TempDir d;
      ASSERT_EQ(::chmod(d.path.c_str(), 01777), 0);  // a shared directory
      write_file(d.file("T.ZUL"), archive_bytes({text_entry("RUN.BAT", "echo ran > marker\n")}));
      const std::string planted = d.file(c.planted);
      write_file(d.file("secret"), "echo pwned > pwned\n");
      ASSERT_EQ(::chmod(d.file("secret").c_str(), 0600), 0);
      if (c.link) {
        ASSERT_EQ(::symlink("secret", planted.c_str()), 0);
        ASSERT_EQ(::lchown(planted.c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_UID), 0);
      } else {
        write_file(planted, "echo pwned > pwned\n");
        ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
        ASSERT_EQ(::chown(planted.c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_UID), 0);
      }
      RunResult r = run_zul(d.path, {command, "t"}, "", SHELL);
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("\nABORT:- Temporary file ") + c.shown + " already exists\n");
      EXPECT_FALSE(path_exists(d.file("pwned")));
      EXPECT_FALSE(path_exists(d.file("marker")));
      struct stat st;
      ASSERT_EQ(::stat(d.file("secret").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(text_of(d.file("secret")), "echo pwned > pwned\n");
      if (!c.link) {
        ASSERT_EQ(::stat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        EXPECT_EQ(text_of(planted), "echo pwned > pwned\n");
      }
      EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{c.planted, "T.ZUL", "secret"}));
    }
  }
}

// A .BAS entry is read by BASICA, not started: its work file is private and not executable.
TEST(RunCli, BasicWorkFileIsNotExecutable) {
  TempDir d;
  ASSERT_EQ(::mkdir(d.file("bin").c_str(), 0700), 0);
  write_file(d.file("bin/BASICA"), "#!/bin/sh\nstat -c %a \"$1.BAS\" > mode\n");
  ASSERT_EQ(::chmod(d.file("bin/BASICA").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(d.file("w").c_str(), 0700), 0);
  write_file(d.file("w/T.ZUL"), archive_bytes({text_entry("GAME.BAS", "10 PRINT \"HI\"\n")}));
  const std::string path = "PATH=" + d.file("bin") + ":/usr/bin:/bin";
  RunResult r = run_zul(d.file("w"), {"r", "t"}, "", {"COMSPEC=/bin/sh", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(text_of(d.file("w/mode")), "600\n");
}

}  // namespace
