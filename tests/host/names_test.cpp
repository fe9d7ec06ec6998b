// Name resolution: exact, then ignoring case, then by short name; `\`, drives; creation.
#include "host/names.h"

#include <sys/stat.h>

#include "host/environment.h"
#include "host/stream.h"
#include "host/work_file.h"
#include "host_fixture.h"

namespace {

TEST(PlainHostPath, MapsSeparatorsAndDrives) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"C:\\X\\Y", "/X/Y"}, {"B:FOO", "FOO"},  {"A/B\\C", "A/B/C"}, {"b:\\", "/"},
      {"B:", "."},          {"1:X", "1:X"},     {"SRC.ZUL", "SRC.ZUL"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_host_path(c.name), c.want) << c.name;
}

// directory + last is always the path; only the last separator cuts, and a name as typed
// also cuts at `\` and after its drive.
TEST(SplitPath, CutsBeforeTheLastComponent) {
  struct Case {
    const char* path;
    PathStyle style;
    const char* directory;
    const char* last;
    const char* directory_of;  // HOST only
  } cases[] = {
      {"", PathStyle::HOST, "", "", ""},
      {"FOO.C", PathStyle::HOST, "", "FOO.C", ""},
      {"/FOO.C", PathStyle::HOST, "/", "FOO.C", "/"},
      {"/", PathStyle::HOST, "/", "", "/"},
      {"a/b/c.txt", PathStyle::HOST, "a/b/", "c.txt", "a/b"},
      {"a/b/", PathStyle::HOST, "a/b/", "", "a/b"},
      {"a//b", PathStyle::HOST, "a//", "b", "a/"},
      {"/x/.zul-1", PathStyle::HOST, "/x/", ".zul-1", "/x"},
      {"a\\b", PathStyle::HOST, "", "a\\b", ""},  // a host name may hold a backslash
      {"B:FOO", PathStyle::HOST, "", "B:FOO", ""},
      {"a\\b", PathStyle::TYPED, "a\\", "b", nullptr},
      {"A\\B/C.TXT", PathStyle::TYPED, "A\\B/", "C.TXT", nullptr},
      {"A/B\\C.TXT", PathStyle::TYPED, "A/B\\", "C.TXT", nullptr},
      {"B:FOO", PathStyle::TYPED, "B:", "FOO", nullptr},
      {"C:\\X\\Y.C", PathStyle::TYPED, "C:\\X\\", "Y.C", nullptr},
      {"C:\\", PathStyle::TYPED, "C:\\", "", nullptr},
      {"B:", PathStyle::TYPED, "B:", "", nullptr},
      {"\\:X", PathStyle::TYPED, "\\:", "X", nullptr},  // the drive's place, whatever stands there
      {"SRC.ZUL", PathStyle::TYPED, "", "SRC.ZUL", nullptr},
      {"\\SRC.ZUL", PathStyle::TYPED, "\\", "SRC.ZUL", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts p = split_path(c.path, c.style);
    EXPECT_EQ(p.directory, c.directory);
    EXPECT_EQ(p.last, c.last);
    EXPECT_EQ(p.directory + p.last, c.path);
    if (c.directory_of) {
      EXPECT_EQ(directory_of(c.path), c.directory_of);
    }
  }
}

TEST(ShortName, UpperCasesAndCutsTo83) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"verylongname.txt", "VERYLONG.TXT"}, {"a.tar.gz", "A.TAR"}, {"foo", "FOO"},
      {"Foo.c", "FOO.C"}, {"x.cpp", "X.CPP"}, {"x.cppm", "X.CPP"},
      {"caf\xc3\xa9.c", "CAF\xc3\xa9.C"},  // only a to z change case
  };
  for (const Case& c : cases) EXPECT_EQ(short_name(c.host), c.want) << c.host;
}

// The cut itself keeps case: the old names' own cut (a pattern, an archive word) goes through
// it too and upper-cases separately, or not at all.
TEST(ShortName, CutKeepsCaseAndSplitsAtTheFirstDot) {
  struct Case {
    const char* component;
    const char* base;
    const char* extension;
  } cases[] = {
      {"verylongname.txt", "verylong", ".txt"}, {"a.tar.gz", "a", ".tar"}, {"Foo", "Foo", ""},
      {".profile", "", ".pro"}, {"x.", "x", "."}, {"", "", ""},
  };
  for (const Case& c : cases) {
    ShortParts p = cut_to_short(c.component);
    EXPECT_EQ(p.base, c.base) << c.component;
    EXPECT_EQ(p.extension, c.extension) << c.component;
  }
}

struct Resolve : InTempDir {
  void SetUp() override {
    InTempDir::SetUp();
    for (const char* f : {"src.zul", "verylongname.txt", "verylongothername.txt", "AB.c",
                          "ab.c", "FOO", "foo", "ABCDEFGHIJ.TXT", "abcdefgh.txt"})
      write_file(f, std::string(f));
    make_dir("sub");
    write_file("sub/Inner.txt", "inner");
  }
};

TEST_F(Resolve, EachComponentByExactCaseThenShortName) {
  struct Case {
    std::string name;
    std::string want;  // "" when nothing is found
  } cases[] = {
      {"SRC.ZUL", "src.zul"},
      {"VERYLONG.TXT", "verylongname.txt"},       // short name; the first in byte order
      {"VERYLONGXYZ.TXT", "verylongname.txt"},    // cut to 8.3 like a short name
      {"AB.C", "AB.c"},                            // two ignoring case: byte order
      {"FOO", "FOO"},                              // exact beats ignoring case
      {"foo", "foo"},
      {"ABCDEFGH.TXT", "abcdefgh.txt"},            // ignoring case beats short name
      {"SUB\\INNER.TXT", "sub/Inner.txt"},
      {"SUB/INNER.TXT", "sub/Inner.txt"},
      {"B:SRC.ZUL", "src.zul"},
      {"SUB", "sub"},
      {"MISSING.TXT", ""},
      {"MISSING\\INNER.TXT", ""},
      {"SRC.ZUL\\X", ""},                          // a file is no directory
  };
  for (const Case& c : cases) {
    std::string got;
    bool ok = resolve_existing(c.name, got);
    EXPECT_EQ(ok, !c.want.empty()) << c.name;
    if (ok) {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST_F(Resolve, DriveAndRootNameTheAbsolutePath) {
  // C:\TMP\ZULTEST.XXXXXX\SRC.ZUL: every component found ignoring case.
  std::string old = "C:";
  for (char c : dir.path) old += c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  std::string got;
  ASSERT_TRUE(resolve_existing(old + "\\SRC.ZUL", got));
  EXPECT_EQ(got, dir.path + "/src.zul");
}

TEST_F(Resolve, CreationWritesTheExistingFileElseTheNameAsGiven) {
  EXPECT_EQ(resolve_for_create("SRC.ZUL"), "src.zul");
  EXPECT_EQ(resolve_for_create("SRC.BAK"), "SRC.BAK");
  EXPECT_EQ(resolve_for_create("SUB\\NEW.TXT"), "sub/NEW.TXT");
  EXPECT_EQ(resolve_for_create("SUB\\INNER.TXT"), "sub/Inner.txt");
  // A file that only shares the short name is another file.
  EXPECT_EQ(resolve_for_create("VERYLONG.TXT"), "VERYLONG.TXT");
  EXPECT_EQ(resolve_for_create("SUB\\INNER.TXTX"), "sub/INNER.TXTX");

  OutStream out;
  ASSERT_TRUE(create_file(out, "SRC.ZUL"));
  write_block(out, "new", 3);
  ASSERT_TRUE(close_out(out));
  EXPECT_EQ(text_of("src.zul"), "new");
  EXPECT_FALSE(path_exists("SRC.ZUL"));

  EXPECT_FALSE(create_file(out, "NODIR\\X.TXT"));
}

TEST_F(Resolve, ADirectoryIsNoExistingFile) {
  EXPECT_TRUE(file_exists("SRC.ZUL"));
  EXPECT_TRUE(file_exists("SUB\\INNER.TXT"));
  EXPECT_FALSE(file_exists("SUB"));
  EXPECT_FALSE(file_exists("NONE"));
  InStream in;
  EXPECT_FALSE(open_read(in, "SUB"));
}

using WorkFiles = InTempDir;

TEST_F(WorkFiles, CreatedPrivateAndEmptied) {
  {
    WorkFile w;
    ASSERT_TRUE(create_work_file(w, "$ZULTEMP.CRN", WorkNameBusy::USE_PRIVATE_NAME));
    EXPECT_EQ(w.path, "$ZULTEMP.CRN");
    struct stat st;
    ASSERT_EQ(::stat("$ZULTEMP.CRN", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(remove_work_file(w), 0);
    EXPECT_FALSE(path_exists("$ZULTEMP.CRN"));
  }
  // A stale one, left by a zul that was killed (no lock on it), is taken over and emptied.
  write_file("$ZULTEMP.CRN", "old contents");
  ASSERT_EQ(::chmod("$ZULTEMP.CRN", 0600), 0);
  WorkFile w;
  ASSERT_TRUE(create_work_file(w, "$ZULTEMP.CRN", WorkNameBusy::USE_PRIVATE_NAME));
  EXPECT_EQ(w.path, "$ZULTEMP.CRN");
  ASSERT_TRUE(finish_writing_work_file(w));
  EXPECT_EQ(text_of("$ZULTEMP.CRN"), "");
  EXPECT_EQ(remove_work_file(w), 0);
}

TEST_F(WorkFiles, NeverThroughASymbolicLink) {
  write_file("victim", "keep me");
  make_link("victim", "$ZULTEMP.CRN");
  make_link("victim", "$zultemp.cvt");  // found ignoring case, refused all the same
  for (WorkNameBusy busy : {WorkNameBusy::USE_PRIVATE_NAME, WorkNameBusy::WAIT}) {
    WorkFile w;
    EXPECT_FALSE(create_work_file(w, "$ZULTEMP.CRN", busy));
  }
  WorkFile cvt;
  EXPECT_FALSE(create_work_file(cvt, "$ZULTEMP.CVT", WorkNameBusy::USE_PRIVATE_NAME));
  // Run's exact name is another file than the link that only matches it ignoring case.
  ASSERT_TRUE(create_work_file(cvt, "$ZULTEMP.CVT", WorkNameBusy::WAIT));
  EXPECT_EQ(cvt.path, "$ZULTEMP.CVT");
  EXPECT_EQ(remove_work_file(cvt), 0);
  EXPECT_EQ(text_of("victim"), "keep me");

  make_link("nowhere", "$ZULTEMP.COM");  // a dangling link creates nothing either
  WorkFile w;
  EXPECT_FALSE(create_work_file(w, "$ZULTEMP.COM", WorkNameBusy::WAIT));
  EXPECT_FALSE(path_exists("nowhere"));
}

TEST_F(WorkFiles, OnlyARegularFile) {
  make_dir("$ZULTEMP.BAT");
  ASSERT_EQ(::mkfifo("$ZULTEMP.EXE", 0600), 0);
  WorkFile w;
  EXPECT_FALSE(create_work_file(w, "$ZULTEMP.BAT", WorkNameBusy::USE_PRIVATE_NAME));
  EXPECT_FALSE(create_work_file(w, "$ZULTEMP.EXE", WorkNameBusy::WAIT));
}

using Environment = InTempDir;

TEST_F(Environment, VariablesByExactName) {
  set_env("ZULTEST_VAR", "Value 1");
  set_env("zultest_var", nullptr);
  std::string v;
  ASSERT_TRUE(get_environment("ZULTEST_VAR", v));
  EXPECT_EQ(v, "Value 1");
  EXPECT_FALSE(get_environment("zultest_var", v));
}

TEST_F(Environment, CurrentDirectoryInOldFormAndBack) {
  make_dir("Sub");
  std::string here;
  ASSERT_TRUE(get_current_dir(here));
  std::string want = "C:";
  for (char c : dir.path) want += c == '/' ? '\\' : c;
  EXPECT_EQ(here, want);

  ASSERT_EQ(change_dir("SUB"), 0);
  std::string sub;
  ASSERT_TRUE(get_current_dir(sub));
  EXPECT_EQ(sub, want + "\\Sub");

  ASSERT_EQ(change_dir("C:\\"), 0);
  std::string root;
  ASSERT_TRUE(get_current_dir(root));
  EXPECT_EQ(root, "C:\\");

  ASSERT_EQ(change_dir(here), 0);
  write_file("plain", "x");
  EXPECT_EQ(change_dir("PLAIN"), -1);
  EXPECT_EQ(change_dir("MISSING"), -1);
  ASSERT_TRUE(get_current_dir(sub));
  EXPECT_EQ(sub, want);
}

}  // namespace
