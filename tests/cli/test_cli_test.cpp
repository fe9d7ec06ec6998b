// The test command on sound and damaged archives.
#include <gtest/gtest.h>

#include "support/test_util.h"

namespace {

// Runs the given command word on the bytes saved as T.ZUL in a fresh directory and returns
// standard output. The exit code is checked in here, so callers compare only text. The extra name
// matches no entry, yet the expected outputs still list the entries: the test command does not
// filter by it.
std::string test_output(const Bytes& archive, const std::string& word = "t") {
  TempDir d;
  write_file(d.file("T.ZUL"), archive);
  RunResult r = run_zul(d.path, {word, "t", "ignored.c"});
  // Any error counted is a failure of the run, also when W hides its message.
  const std::string sound = "No errors detected\n";
  // The size check must come first: with output shorter than the 19-byte line, the subtraction
  // would wrap and compare would throw.
  const bool ok = r.out.size() >= sound.size() &&
                  r.out.compare(r.out.size() - sound.size(), sound.size(), sound) == 0;
  EXPECT_EQ(r.exit_code, ok ? 0 : 2) << r.out;
  return r.out;
}

std::string repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

TEST(TestCli, SoundArchive) {
  EXPECT_EQ(test_output(archive_bytes({text_entry("A.C", "x"), text_entry("B.C", "yy")})),
            "File A.C is okay\nFile B.C is okay\nNo errors detected\n");
  EXPECT_EQ(test_output({}), "No errors detected\n");
  EXPECT_EQ(test_output(end_marker()), "No errors detected\n");
  // Without the end marker, a file that stops right after a whole entry still counts as sound.
  Bytes no_end = entry_bytes(text_entry("A.C", "x"));
  EXPECT_EQ(test_output(no_end), "File A.C is okay\nNo errors detected\n");
}

// Twenty errors are the last count that still reaches A.C and the total; the twenty-first stops
// the walk, so neither is printed.
TEST(TestCli, EachStrayByteIsOneError) {
  const std::string sync = "T.ZUL is not an archive or is out of sync\n";
  Bytes body = archive_bytes({text_entry("A.C", "x")});
  struct Case {
    int stray;
    std::string want;
  } cases[] = {
      {1, sync + "File A.C is okay\n1 errors detected\n"},
      {5, repeat(sync, 5) + "File A.C is okay\n5 errors detected\n"},
      {20, repeat(sync, 20) + "File A.C is okay\n20 errors detected\n"},
      {21, repeat(sync, 21) + "More than twenty errors detected\n"},
  };
  for (const Case& c : cases) {
    Bytes a(static_cast<size_t>(c.stray), 0x55);
    a.insert(a.end(), body.begin(), body.end());
    EXPECT_EQ(test_output(a), c.want) << c.stray;
  }
}

TEST(TestCli, TruncatedEntryEndsTheWalk) {
  EntrySpec cut = text_entry("CUT.C", "abc");
  // The header promises 10 bytes but "abc" gives 3, and no end marker follows that could be read
  // as body.
  cut.packed_size = 10;
  Bytes a = entry_bytes(text_entry("A.C", "x"));
  Bytes b = entry_bytes(cut);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(test_output(a), "File A.C is okay\nArchive truncated in file CUT.C\n1 errors detected\n");
  // A header cut short by the end of the file counts the same.
  Bytes h = entry_bytes(text_entry("SHORT.C", "x"));
  // Twenty bytes end inside the 29-byte header but past the name, which the message still shows.
  h.resize(20);
  EXPECT_EQ(test_output(h), "Archive truncated in file SHORT.C\n1 errors detected\n");
}

TEST(TestCli, BadChecksumCountsWithAndWithoutWarnings) {
  EntrySpec bad = text_entry("BAD.C", "data");
  bad.crc = 0;
  Bytes a = archive_bytes({bad, text_entry("OK.C", "fine")});
  EXPECT_EQ(test_output(a),
            "WARNING: File BAD.C fails CRC check\nFile OK.C is okay\n1 errors detected\n");
  // With W the warning line goes, but the error still counts.
  EXPECT_EQ(test_output(a, "tw"), "File OK.C is okay\n1 errors detected\n");
  EXPECT_EQ(test_output(a, "tn"),
            "WARNING: File BAD.C fails CRC check\nFile OK.C is okay\n1 errors detected\n");
}

TEST(TestCli, UnknownMethodsAreCountedNotFatal) {
  EntrySpec odd = text_entry("ODD.C", "abc");
  odd.method = 0x09;
  EntrySpec top = text_entry("TOP.C", "abc");
  // The top bit is set, so a signed byte would be negative; it must be handled like 9, with the
  // walk going on to OK.C.
  top.method = 0x81;
  Bytes a = archive_bytes({odd, top, text_entry("OK.C", "x")});
  EXPECT_EQ(test_output(a),
            "I don't know how to unpack file ODD.C\nI think you need a newer version of ZUL\n"
            "I don't know how to unpack file TOP.C\nI think you need a newer version of ZUL\n"
            "File OK.C is okay\n2 errors detected\n");
  EXPECT_EQ(test_output(a, "tw"), "File OK.C is okay\n2 errors detected\n");
}

TEST(TestCli, OldHeaderEntryIsTested) {
  EntrySpec old = text_entry("OLD.C", "hello");
  old.method = 1;
  EXPECT_EQ(test_output(archive_bytes({old})), "File OLD.C is okay\nNo errors detected\n");
}

}  // namespace
