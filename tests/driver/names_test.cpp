// split_name, merge_name and match_name: the name rules every command relies on.
#include <gtest/gtest.h>

#include <string>

#include "driver/names.h"

namespace {

struct MergeCase {
  const char* name;
  const char* default_name;
  const char* want;
};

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
      {"LONGDIRNAME\\X", ".ZUL", "LONGDIRN\\X.ZUL"},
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

// Eight characters bound the base and each directory component, four the extension with its dot;
// the excess (IJ, XY, the last T) is dropped.
TEST(SplitName, CutsEachPieceToItsBound) {
  NameParts p = split_name("C:\\ABCDEFGHIJ\\SUB\\FILENAMEXY.TEXT");
  EXPECT_EQ(p.drive, "C:");
  EXPECT_EQ(p.directory, "\\ABCDEFGH\\SUB\\");
  EXPECT_EQ(p.base, "FILENAME");
  EXPECT_EQ(p.extension, ".TEX");
}

TEST(SplitName, DirectoryStopsAt62Characters) {
  std::string name;
  // Each turn adds nine characters, so 62 = 6 * 9 + 8 falls inside the seventh component, just
  // before its backslash.
  for (int i = 0; i < 10; ++i) name += "ABCDEFGH\\";  // 90 characters of directory
  name += "X.C";
  NameParts p = split_name(name);
  EXPECT_EQ(p.directory.size(), 62u);
  // What the directory bound cuts off must not spill into the base.
  EXPECT_EQ(p.base, "X");
  EXPECT_EQ(p.extension, ".C");
}

struct MatchCase {
  const char* name;
  const char* pattern;
  bool want;
};

// A * stops at the dot, so * alone fails on FOO.TXT, and pattern text between it and the dot is
// ignored, so A*B.TXT takes AXYZ.TXT. A ? may match nothing at the very end of the name (FO), but
// not before a dot (FO.TXT).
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
    // match_name writes upper case into both buffers, so it gets copies, not the table's literals.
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
  // { directly follows z in ASCII: a range one too long would turn it into [.
  char text[] = "ab-z\xe4{}";
  EXPECT_STREQ(upper_case(text), "AB-Z\xe4{}");
}

}  // namespace
