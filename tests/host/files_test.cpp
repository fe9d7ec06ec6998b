// Directory search, file identity, rename, delete, replace and backup links.
#include "host/files.h"

#include <sys/stat.h>

#include "host/names.h"
#include "host_fixture.h"

namespace {

// The order of `found` is kept, so comparing the result with a list checks the sort order of a
// search as well as its content.
std::vector<std::string> host_names(const std::vector<FoundFile>& found) {
  std::vector<std::string> names;
  for (const FoundFile& f : found) names.push_back(f.host_name);
  return names;
}

TEST(WildcardMatch, ElevenCharacterComparison) {
  struct Case {
    const char* pattern;
    const char* short_name;
    bool want;
  } cases[] = {
      {"*.*", "FOO", true},       {"*.*", "FOO.C", true},     {"*", "FOO", true},
      {"*", "FOO.C", false},      {"?", "A", true},           {"?", "AB", false},
      {"??", "A", true},          {"F*.C", "F.C", true},      {"F*.C", "FOO.CC", false},
      {"*A.C", "XYZ.C", true},    // `*` fills the rest of its part: the A is never looked at
      {"FOO.*", "FOO", true},     {"FOO.?", "FOO", true},     {"FOO.C", "FOO.C", true},
      {"foo.c", "FOO.C", true},   {"VERYLONGNAME.TXT", "VERYLONG.TXT", true},
      {"*.TX", "A.TXT", false},   {"A.B.C", "A.B.C", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.short_name), c.want)
        << c.pattern << " vs " << c.short_name;
}

// Besides plain files the tree holds entries a search must leave out: dot files, directories, a
// dangling link and a link to a directory. Several end in .c, so `*.C` would list them if only the
// name were looked at.
struct Search : InTempDir {
  void SetUp() override {
    // Must come first: it enters the temporary directory, and the relative names below are created
    // in whatever directory is current.
    InTempDir::SetUp();
    for (const char* f : {"foo.c", "FOO.H", "bar.c", "README", "verylongname.txt", "f1.c",
                          "fa.cpp", ".hidden.c", ".HIDDEN"})
      write_file(f, std::string(f));
    make_dir("dir.c");
    make_dir(".git");
    make_link("foo.c", "link.c");
    make_link("nowhere", "dangling.c");
    make_link("dir.c", "dirlink.c");
    make_dir("sub");
    write_file("sub/Inner.txt", "x");
    write_file("sub/.x", "x");
  }
};

// Byte order puts capitals before small letters, hence FOO.H and README ahead of bar.c. A link
// counts as a regular file when it leads to one, so link.c is listed and dirlink.c is not.
TEST_F(Search, PatternsListRegularVisibleFilesInByteOrder) {
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    V want;
  } cases[] = {
      {"*.*", {"FOO.H", "README", "bar.c", "f1.c", "fa.cpp", "foo.c", "link.c",
               "verylongname.txt"}},
      {"*", {"README"}},
      {"*.C", {"bar.c", "f1.c", "foo.c", "link.c"}},
      {"F*.C", {"f1.c", "foo.c"}},
      {"F?.C", {"f1.c"}},
      {"FOO?.C", {"foo.c"}},  // `?` matches a blank
      {"FOO.*", {"FOO.H", "foo.c"}},
      {"*.CPP", {"fa.cpp"}},
      {"VERYLONGNAME.TXT", {"verylongname.txt"}},
      {"B:*.C", {"bar.c", "f1.c", "foo.c", "link.c"}},
      {"SUB\\*.*", {"Inner.txt"}},
      {"sub/*.TXT", {"Inner.txt"}},
      {"NOPE.*", {}},
      {"MISSING\\*.*", {}},
      {"SUB\\", {}},
  };
  for (const Case& c : cases) {
    std::vector<FoundFile> found;
    // The result is true only when something matched. A missing directory and a path with no
    // pattern after its last separator both give false and an empty list.
    EXPECT_EQ(find_files(c.pattern, found), !c.want.empty()) << c.pattern;
    EXPECT_EQ(host_names(found), c.want) << c.pattern;
  }
}

TEST_F(Search, GivesShortNamesAndIdentity) {
  std::vector<FoundFile> found;
  ASSERT_TRUE(find_files("*.*", found));
  struct stat foo;
  ASSERT_EQ(::stat("foo.c", &foo), 0);
  for (const FoundFile& f : found) {
    EXPECT_EQ(f.short_name, short_name(f.host_name));
    // `stat` follows links, so link.c must report the device and inode of foo.c, not those of the
    // link itself.
    if (f.host_name == "link.c" || f.host_name == "foo.c") {
      EXPECT_EQ(f.device, static_cast<uint64_t>(foo.st_dev));
      EXPECT_EQ(f.inode, static_cast<uint64_t>(foo.st_ino));
    }
  }
  // This relies on the sort order: verylongname.txt comes last among the listed names. A fixture
  // file sorting after it would break the line.
  EXPECT_EQ(found.back().short_name, "VERYLONG.TXT");
  uint64_t device = 0, inode = 0;
  ASSERT_TRUE(file_identity("LINK.C", device, inode));
  EXPECT_EQ(device, static_cast<uint64_t>(foo.st_dev));
  EXPECT_EQ(inode, static_cast<uint64_t>(foo.st_ino));
  EXPECT_FALSE(file_identity("MISSING.C", device, inode));
}

TEST_F(Search, AbsolutePatternWithDrive) {
  std::string pattern = "C:";
  // The letters keep their case and only the separators change: /tmp/x becomes C:\tmp\x, to which
  // \SUB\*.TXT is added.
  for (char c : dir.path) pattern += c == '/' ? '\\' : c;
  std::vector<FoundFile> found;
  ASSERT_TRUE(find_files(pattern + "\\SUB\\*.TXT", found));
  EXPECT_EQ(host_names(found), std::vector<std::string>{"Inner.txt"});
}

TEST_F(Search, SameFileByDeviceAndInode) {
  // A hard link has a path of its own but shares the inode, so comparing resolved paths would not
  // be enough to call the two the same.
  ASSERT_EQ(::link("bar.c", "hard.c"), 0);
  EXPECT_TRUE(same_file("FOO.C", "foo.c"));
  EXPECT_TRUE(same_file("LINK.C", "FOO.C"));
  EXPECT_TRUE(same_file("HARD.C", "BAR.C"));
  EXPECT_TRUE(same_file("FOO.C", "C:" + dir.path + "/foo.c"));
  EXPECT_FALSE(same_file("FOO.C", "BAR.C"));
  EXPECT_FALSE(same_file("FOO.C", "MISSING.C"));
  // With no file behind the link there is no identity to compare, so the name is not even the same
  // as itself.
  EXPECT_FALSE(same_file("DANGLING.C", "DANGLING.C"));
}

using FileOps = InTempDir;

TEST_F(FileOps, RenameResolvesTheSourceAndNeverOverwrites) {
  write_file("src.zul", "archive");
  // The old name is looked up ignoring case, while the new one is created as typed: src.zul
  // becomes SRC.BAK.
  EXPECT_EQ(rename_file("SRC.ZUL", "SRC.BAK"), 0);
  EXPECT_EQ(list_dir("."), std::vector<std::string>{"SRC.BAK"});

  write_file("other", "other");
  EXPECT_EQ(rename_file("OTHER", "SRC.BAK"), -1);
  // A host that tells case apart has no src.bak and would let this rename through. The refusal
  // needs the new name to be looked up ignoring case too.
  EXPECT_EQ(rename_file("OTHER", "src.bak"), -1);  // names the same file
  EXPECT_EQ(text_of("SRC.BAK"), "archive");
  EXPECT_EQ(text_of("other"), "other");
  EXPECT_EQ(rename_file("MISSING", "X"), -1);

  make_dir("sub");
  // Only the directory part of the new name is matched to what exists, SUB to sub. The last part
  // stays as typed.
  EXPECT_EQ(rename_file("OTHER", "SUB\\MOVED"), 0);
  EXPECT_EQ(text_of("sub/MOVED"), "other");
}

TEST_F(FileOps, DeleteResolvesAndSparesDirectories) {
  write_file("src.zul", "a");
  make_dir("sub");
  write_file("target", "t");
  make_link("target", "link");
  EXPECT_EQ(delete_file("SRC.ZUL"), 0);
  EXPECT_FALSE(path_exists("src.zul"));
  EXPECT_EQ(delete_file("SRC.ZUL"), -1);
  EXPECT_EQ(delete_file("SUB"), -1);
  EXPECT_TRUE(path_exists("sub"));
  EXPECT_EQ(delete_file("LINK"), 0);  // the link, not what it names
  EXPECT_EQ(text_of("target"), "t");
}

TEST_F(FileOps, ReplaceKeepsTheTargetsHostName) {
  write_file("src.zul", "old");
  write_file("SRC.$$$", "new");
  EXPECT_EQ(replace_file("SRC.$$$", "SRC.ZUL"), 0);
  // The content comes from SRC.$$$ but the entry keeps its spelling src.zul, and the temporary
  // name is gone.
  EXPECT_EQ(list_dir("."), std::vector<std::string>{"src.zul"});
  EXPECT_EQ(text_of("src.zul"), "new");

  write_file("SRC.$$$", "first");
  EXPECT_EQ(replace_file("SRC.$$$", "NEW.ZUL"), 0);
  EXPECT_EQ(text_of("NEW.ZUL"), "first");
  // A missing source must be noticed before the target is touched, so the old text is read again
  // afterwards.
  EXPECT_EQ(replace_file("MISSING", "NEW.ZUL"), -1);
  EXPECT_EQ(text_of("NEW.ZUL"), "first");
}

TEST_F(FileOps, BackupLinkKeepsTheOriginalInPlace) {
  write_file("src.zul", "archive");
  write_file("src.bak", "older backup");
  EXPECT_EQ(link_or_rename("SRC.ZUL", "SRC.BAK"), 0);
  EXPECT_EQ(list_dir("."), (std::vector<std::string>{"src.bak", "src.zul"}));
  EXPECT_EQ(text_of("src.bak"), "archive");
  EXPECT_EQ(text_of("src.zul"), "archive");
  // Equal text could also come from a copy. The shared identity shows that both names lead to one
  // file.
  EXPECT_TRUE(same_file("SRC.BAK", "SRC.ZUL"));

  // The same entry under both names: nothing is removed.
  EXPECT_EQ(link_or_rename("SRC.ZUL", "src.zul"), -1);
  // The leading `./` makes the path differ as text although the entry is the same, so comparing
  // the two as strings would miss it.
  EXPECT_EQ(link_or_rename("SRC.ZUL", "./SRC.ZUL"), -1);
  EXPECT_EQ(text_of("src.zul"), "archive");
  EXPECT_EQ(link_or_rename("MISSING", "X.BAK"), -1);
}

}  // namespace
