// The directory listings kept while names resolve follow zul's own changes exactly.
#include <sys/stat.h>

#include <cstdint>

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

// What a name resolves to, worked out afresh from the directory as it is: the entry of that
// exact name, else the first in byte order that matches ignoring case, else the first whose
// short name is the name's short name.
std::string expected(const std::string& prefix, const std::string& component) {
  struct stat st;
  if (::lstat((prefix + component).c_str(), &st) == 0) return prefix + component;
  const std::vector<std::string> names = list_dir(prefix.empty() ? "." : prefix);  // sorted
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  for (const std::string& n : names)
    if (upper(n) == upper(component)) return prefix + n;
  for (const std::string& n : names)
    if (short_name(n) == short_name(component)) return prefix + n;
  return "(none)";
}

// Thousands of creations, removals, renames and replacements, each followed by resolving
// every name of the table, in the current directory and in a subdirectory: the listings
// zul keeps up to date itself must answer as a fresh reading of the directory would. The
// names clash in case and in short name, so that removing the first candidate of a key must
// hand it to the right next one.
TEST_F(Listing, ManyChangesKeepEveryNameResolvingAsTheDirectoryDoes) {
  const std::vector<std::string> names = {
      "a.c",          "A.C",          "A.c",           "verylongname.txt", "VERYLONGNAME.TXT",
      "verylongothername.txt",        "VeryLong.txt",  "VERYLONGX.TXT",    "verylong",
      "x.cpp",        "x.cppm",       "X.CPPX",        "foo",              "FOO",
      "Foo.",         ".zul-abcdefgh", ".ZUL-ABCDEFGH", ".zul",            "abcdefghij.txt",
      "abcdefgh.txt", "b",            "B.",            "caf\xc3\xa9.c",    "CAF\xc3\xa9.C",
  };
  std::vector<std::string> queries = names;
  for (const char* q : {"VERYLONG.TXT", "VERYLONGZZZ.TXT", "X.CPP", ".ZUL", "ABCDEFGH.TXT",
                        "FOO.BAR", "NONE.TXT", "VERYLONG.T"})
    queries.push_back(q);
  make_dir("sub");
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (const std::string old_dir : {"", "SUB\\"}) {
    const std::string prefix = old_dir.empty() ? "" : "sub/";
    for (int step = 0; step < 1500; ++step) {
      const std::string& a = names[next(static_cast<uint32_t>(names.size()))];
      const std::string& b = names[next(static_cast<uint32_t>(names.size()))];
      switch (next(5)) {
        case 0: {  // created under its name, or written over its case variant
          OutStream out;
          ASSERT_TRUE(create_file(out, old_dir + a));
          close_out(out);
          break;
        }
        case 1: {  // extracted: a temporary file renamed over the name
          OutStream out;
          Replacement r;
          if (create_replacement(out, r, resolve_for_extract(old_dir + a))) {
            ASSERT_TRUE(install_replacement(out, r));
          }
          break;
        }
        case 2:
        case 3:
          delete_file(old_dir + a);
          break;
        default:
          rename_file(old_dir + a, old_dir + b);  // fails where b is taken
          break;
      }
      for (const std::string& q : queries) {
        ASSERT_EQ(resolved(old_dir + q), expected(prefix, q))
            << "step " << step << ", name " << old_dir << q;
      }
    }
  }
}

}  // namespace
