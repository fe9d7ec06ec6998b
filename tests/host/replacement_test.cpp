// A file written in place of another: the listings kept for name resolution follow the
// temporary file's creation, its rename over the name and its removal when that fails.
#include <unistd.h>

#include "host/files.h"
#include "host/host_fixture.h"
#include "host/names.h"
#include "host/stream.h"

namespace {

using Replacing = InTempDir;

std::string resolved(const std::string& name) {
  std::string p;
  return resolve_existing(name, p) ? p : std::string("(none)");
}

TEST_F(Replacing, InstalledUnderTheNameAndTheTemporaryFileGone) {
  write_file("aio.h", "old");
  write_file("verylongname.txt", "other");
  EXPECT_EQ(resolved("AIO.H"), "aio.h");  // the directory is listed from here on
  ExtractTarget t = resolve_for_extract("AIO.H");
  EXPECT_EQ(t.path, "aio.h");
  EXPECT_TRUE(t.is_file);
  OutStream out;
  Replacement r;
  ASSERT_TRUE(create_replacement(out, r, t));
  EXPECT_EQ(r.temp_path.rfind(".zul-", 0), 0u);
  EXPECT_EQ(resolved(r.temp_path), r.temp_path);
  write_block(out, "new", 3);
  ASSERT_TRUE(install_replacement(out, r));
  EXPECT_EQ(resolved(r.temp_path), "(none)");
  EXPECT_EQ(resolved("AIO.H"), "aio.h");
  EXPECT_EQ(text_of("aio.h"), "new");
  // A name that only shares a short name is another file, created as given.
  t = resolve_for_extract("VERYLONG.TXT");
  EXPECT_EQ(t.path, "VERYLONG.TXT");
  EXPECT_FALSE(t.is_file);
  EXPECT_EQ(list_dir("."), (std::vector<std::string>{"aio.h", "verylongname.txt"}));
}

TEST_F(Replacing, FailedRenameRemovesTheTemporaryFile) {
  OutStream out;
  Replacement r;
  ASSERT_TRUE(create_replacement(out, r, resolve_for_extract("X.C")));
  write_block(out, "data", 4);
  make_dir("X.C");  // the name became a directory meanwhile
  write_file("X.C/inside", "i");
  EXPECT_FALSE(install_replacement(out, r));
  EXPECT_FALSE(out.open);
  EXPECT_EQ(resolved(r.temp_path), "(none)");
  EXPECT_EQ(list_dir("."), std::vector<std::string>{"X.C"});
  EXPECT_FALSE(create_replacement(out, r, resolve_for_extract("X.C")));  // a directory is never replaced
  EXPECT_EQ(list_dir("."), std::vector<std::string>{"X.C"});
}

// The target found in one go is the one found by resolving the name, then looking at what
// stands there: for files there as typed, in another case, behind links (to a file, dangling,
// to a directory), in a directory of another case, new, and for the directory names.
TEST_F(Replacing, TargetIsTheResolvedNameExamined) {
  write_file("plain.txt", "p");
  write_file("Mixed.Txt", "m");
  make_dir("sub");
  write_file("sub/inner.c", "i");
  ASSERT_EQ(::symlink("plain.txt", "link.txt"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling.txt"), 0);
  ASSERT_EQ(::symlink("sub", "dirlink"), 0);
  for (const char* name : {"plain.txt", "PLAIN.TXT", "mixed.txt", "LINK.TXT", "dangling.txt",
                           "DIRLINK", "SUB/INNER.C", "sub/new.c", "NEW.TXT", "SUB", ".", "..",
                           "sub/.", "NOSUCH/FILE.TXT"}) {
    SCOPED_TRACE(name);
    const ExtractTarget want = examine_target(resolve_for_create(name));
    const ExtractTarget got = resolve_for_extract(name);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.is_directory, want.is_directory);
    EXPECT_EQ(got.is_regular, want.is_regular);
    EXPECT_EQ(got.is_file, want.is_file);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.device, want.device);
    EXPECT_EQ(got.inode, want.inode);
  }
}

}  // namespace
