// split_name, merge_name and match_name: the name rules every command relies on.
#include <gtest/gtest.h>

#include <string>

#include "base/names.h"

namespace {

// One row of a merge table: the two arguments and the result wanted. The ShortForm test reuses it
// with default_name left empty and unread, because short_form takes a single name.
struct MergeCase {
  const char* name;
  const char* default_name;
  const char* want;
};

// Each part missing from the name is filled from the default by itself: ".BAK" over
// "C:\\FILES\\OLD.ZUL" takes drive, directory and base but keeps its own extension. A default
// without an extension adds none, as "$ZULTEMP" with "README" shows.
TEST(MergeName, BuildsNamesFromDefaults) {
  const MergeCase cases[] = {
      {"SRC", ".ZUL", "SRC.ZUL"},
      {"SRC.ARC", ".ZUL", "SRC.ARC"},
      {"SRC.", ".ZUL", "SRC."},  // a trailing dot keeps the default extension out
      {".$$$", "SRC.ZUL", "SRC.$$$"},
      {".BAK", "C:\\FILES\\OLD.ZUL", "C:\\FILES\\OLD.BAK"},
      {"C:\\FILES\\OLD", ".ZUL", "C:\\FILES\\OLD.ZUL"},
      {"VERYLONGNAME.DOCUMENT", ".ZUL", "VERYLONG.DOC"},
      {"..\\X", ".ZUL", "..\\X.ZUL"},
      {"LONGDIRNAME\\X", ".ZUL", "LONGDIRNAME\\X.ZUL"},  // a directory is never cut
      {"PROJECTS_2024/ARC", ".ZUL", "PROJECTS_2024/ARC.ZUL"},
      {"$ZULTEMP.CRN", "B:\\SAVE\\OLD.ZUL", "B:\\SAVE\\$ZULTEMP.CRN"},
      {"$ZULTEMP", "PROG.EXE", "$ZULTEMP.EXE"},
      {"$ZULTEMP", "README", "$ZULTEMP"},
      {"PROG", ".*", "PROG.*"},
      {"PROG.BAS", ".*", "PROG.BAS"},
      {"A/B/C.TXT", ".ZUL", "A/B/C.TXT"},
      {"A.B.C", ".ZUL", "A.B.C"},
      {"X.ABCDE", ".ZUL", "X.ABC"},  // the dot and three more
  };
  for (const MergeCase& c : cases)
    EXPECT_EQ(merge_name(c.name, c.default_name), c.want) << c.name << " + " << c.default_name;
}

TEST(SplitName, CutsOnlyTheLastComponent) {
  // The dot in SUB.DIRECTORY must not be taken for the start of the extension. The directory keeps
  // its leading and trailing backslash, so the four parts can be joined again without adding
  // separators.
  NameParts p = split_name("C:\\ABCDEFGHIJ\\SUB.DIRECTORY\\FILENAMEXY.TEXT");
  EXPECT_EQ(p.drive, "C:");
  EXPECT_EQ(p.directory, "\\ABCDEFGHIJ\\SUB.DIRECTORY\\");
  EXPECT_EQ(p.base, "FILENAME");
  EXPECT_EQ(p.extension, ".TEX");
}

TEST(SplitName, DirectoryOfAnyLengthIsKeptWhole) {
  std::string dir;
  for (int i = 0; i < 10; ++i) dir += "ABCDEFGHIJKL\\";  // 130 characters of directory
  NameParts p = split_name(dir + "X.C");
  EXPECT_EQ(p.directory, dir);
  EXPECT_EQ(p.base, "X");
  EXPECT_EQ(p.extension, ".C");
  // Here the long directory arrives through the default name, so filling in missing parts must not
  // shorten it either.
  EXPECT_EQ(merge_name(".BAK", dir + "X.C"), dir + "X.BAK");
}

// Wildcards count as ordinary characters in the cut: "VERYLONGNAME*" loses its star along with
// everything else past the eighth character.
TEST(ShortForm, CutsTheLastComponentLikeAShortName) {
  const MergeCase cases[] = {
      {"Z3_MACROS.H", "", "Z3_MACRO.H"},
      {"VERYLONGNAME*.TEXT", "", "VERYLONG.TEX"},
      {"SUB_DIRECTORY\\LONGERNAME.C", "", "SUB_DIRECTORY\\LONGERNA.C"},
      {"A.B.C", "", "A.B.C"},
      {"*.*", "", "*.*"},
  };
  for (const MergeCase& c : cases) EXPECT_EQ(short_form(c.name), c.want) << c.name;
}

TEST(PrintableName, ControlBytesBecomeQuestionMarks) {
  EXPECT_EQ(printable_name("A\x1b[2J.C"), "A?[2J.C");
  // The bytes sit on the edges of the replaced ranges: 0x1F, 0x7F and 0x9F change, while space,
  // "~" and 0xA0 stay. Six bytes go, giving six question marks.
  EXPECT_EQ(printable_name("\x01\x1f\x7f\x80\x9b\x9f\xa0\xc4 ~"), "??????\xa0\xc4 ~");
  EXPECT_EQ(printable_name("PLAIN.TXT"), "PLAIN.TXT");
}

struct MatchCase {
  const char* name;
  const char* pattern;
  bool want;
};

// A star takes the rest of its part and does not cross the dot: "*" misses FOO.TXT, and "A*B.TXT"
// matches AXYZ.TXT because the B after the star is not compared. A question mark may stand for
// nothing at the end of the name (FO against "FO?") but not before a dot.
TEST(MatchName, WildcardsFollowTheOldRules) {
  const MatchCase cases[] = {
      {"FOO.TXT", "*.*", true},     {"FOO.TXT", "*.TXT", true},   {"FOO.TXT", "F*.T?T", true},
      {"FOO.TXT", "FOO.TXT", true}, {"FOO.TXT", "???.TXT", true}, {"FOO.TXT", "*", false},
      {"FOO.TXT", "FOO", false},    {"FOO.TXT", "FOO.T", false},  {"FOO.TXT", "F*", false},
      {"README", "*", true},        {"README", "README", true},   {"README", "READ*", true},
      {"README", "*.*", false},     {"README", "README.*", false}, {"FO", "FO?", true},
      {"FOO", "FO?", true},         {"FOOD", "FO?", false},       {"FO.TXT", "FO?.TXT", false},
      {"ABC.TXT", "A*B.TXT", true}, {"AXYZ.TXT", "A*B.TXT", true}, {"foo.txt", "FOO.TXT", true},
      {"FOO.TXT", "\\FOO.TXT", false}, {"FOO.TXT", "C:FOO.TXT", false}, {"", "", true},
  };
  for (const MatchCase& c : cases) {
    // match_name writes upper case into both arguments, so it gets writable copies; the table's
    // string literals must not be modified.
    std::string name = c.name, pattern = c.pattern;
    EXPECT_EQ(match_name(name.data(), pattern.data()), c.want) << c.name << " ~ " << c.pattern;
  }
}

TEST(MatchName, UpperCasesBothTextsInPlace) {
  char name[] = "foo.c";
  char pattern[] = "f*.c";
  EXPECT_TRUE(match_name(name, pattern));
  EXPECT_STREQ(name, "FOO.C");
  EXPECT_STREQ(pattern, "F*.C");
}

TEST(UpperCase, ChangesOnlyAsciiLetters) {
  // "{" directly follows "z" in ASCII, so a range check one too wide would change it. 0xE4 is
  // negative where char is signed and must also pass through.
  char text[] = "ab-z\xe4{}";
  EXPECT_STREQ(upper_case(text), "AB-Z\xe4{}");
}

}  // namespace

namespace {

// The one rule extraction and libzul share: no directory, drive, "." or "..", no control
// byte; bytes of 0x80 and more and dots within a name are fine.
TEST(SafeEntryName, RefusesWhatWouldLeaveTheDirectoryOrHideFromTheTerminal) {
  for (const char* bad : {"", ".", "..", "a/b", "/ETC", "a\\b", "c:x", "tab\there", "del\x7f", "\x1b[2J"})
    EXPECT_FALSE(safe_entry_name(bad)) << bad;
  // Only the exact names "." and ".." are refused, so "..A" and "A.." pass. The bytes 0x80 and
  // 0x9B pass too, though printable_name shows them as question marks.
  for (const char* good : {"A.TXT", "\x80.BIN", "NO-DOT", "..A", "A..", "\x9b"})
    EXPECT_TRUE(safe_entry_name(good)) << good;
}

}  // namespace
