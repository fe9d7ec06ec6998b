// The directory listings kept while names resolve follow zul's own changes exactly.
#include "host/files.h"
#include "host/host_fixture.h"
#include "host/names.h"
#include "host/stream.h"

namespace {

using Listing = InTempDir;

std::string resolved(const std::string& name) {
  std::string p;
  return resolve_existing(name, p) ? p : std::string("(none)");
}

TEST_F(Listing, RemovingTheFirstCandidateHandsItsNameToTheNext) {
  write_file("A.C", "upper");
  write_file("a.c", "lower");
  EXPECT_EQ(resolved("A.c"), "A.C");  // first in byte order
  ASSERT_EQ(delete_file("A.C"), 0);
  EXPECT_EQ(resolved("A.c"), "a.c");
  ASSERT_EQ(delete_file("A.c"), 0);
  EXPECT_EQ(resolved("A.c"), "(none)");
}

TEST_F(Listing, CreatedRenamedAndReplacedFilesAreFound) {
  write_file("keep.txt", "k");
  EXPECT_EQ(resolved("KEEP.TXT"), "keep.txt");
  OutStream out;
  ASSERT_TRUE(create_file(out, "NEW.DAT"));
  close_out(out);
  EXPECT_EQ(resolved("new.dat"), "NEW.DAT");
  ASSERT_EQ(rename_file("new.dat", "MOVED.DAT"), 0);
  EXPECT_EQ(resolved("new.dat"), "(none)");
  EXPECT_EQ(resolved("moved.dat"), "MOVED.DAT");
  ASSERT_EQ(replace_file("MOVED.DAT", "KEEP.TXT"), 0);
  EXPECT_EQ(resolved("moved.dat"), "(none)");
  EXPECT_EQ(resolved("KEEP.TXT"), "keep.txt");
  EXPECT_EQ(list_dir("."), std::vector<std::string>{"keep.txt"});
}

TEST_F(Listing, FilesMadeByOthersAreSeen) {
  EXPECT_EQ(resolved("LATER.TXT"), "(none)");
  ::usleep(20000);  // a later modification time of the directory
  write_file("later.txt", "x");
  EXPECT_EQ(resolved("LATER.TXT"), "later.txt");
}

}  // namespace
