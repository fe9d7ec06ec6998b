// Packed file stamps: reading (even seconds, pinned span) and setting (clamped fields).
#include "host/stamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "host_fixture.h"

namespace {

using Stamp = InTempDir;

struct Packed {
  uint16_t date, time;
};

Packed read_stamp(const std::string& name) {
  InStream in;
  EXPECT_TRUE(open_read(in, name));
  Packed p{0xFFFF, 0xFFFF};
  EXPECT_EQ(0, read_file_stamp(in, p.date, p.time));
  close_in(in);
  return p;
}

TEST_F(Stamp, ReadsLocalTimeWithEvenSecondsWithinTheSpan) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  } cases[] = {
      {2021, 6, 15, 13, 45, 31, dos_date(2021, 6, 15), dos_time(13, 45, 30)},
      {2021, 1, 2, 3, 4, 58, dos_date(2021, 1, 2), dos_time(3, 4, 58)},
      {1980, 1, 1, 0, 0, 1, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
      {2107, 12, 31, 23, 59, 59, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
      {1970, 6, 1, 12, 0, 0, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
      {1979, 12, 31, 23, 59, 59, dos_date(1980, 1, 1), dos_time(0, 0, 0)},
      {2108, 1, 1, 0, 0, 0, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
      {2200, 6, 1, 12, 0, 0, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
  };
  write_file("file.txt", "x");
  for (const Case& c : cases) {
    set_mtime("file.txt", c.year, c.month, c.day, c.hour, c.minute, c.second);
    Packed p = read_stamp("FILE.TXT");
    EXPECT_EQ(p.date, c.date) << c.year;
    EXPECT_EQ(p.time, c.time) << c.year;
    uint16_t d, t;
    ASSERT_EQ(0, read_file_stamp("FILE.TXT", d, t));
    EXPECT_EQ(d, c.date);
    EXPECT_EQ(t, c.time);
  }
}

TEST_F(Stamp, SetClampsFieldsAndReadsBack) {
  struct Case {
    uint16_t date, time;  // as stored
    uint16_t want_date, want_time;
  } cases[] = {
      {dos_date(2020, 2, 29), dos_time(12, 30, 44), dos_date(2020, 2, 29), dos_time(12, 30, 44)},
      {dos_date(2021, 2, 29), 0, dos_date(2021, 2, 28), 0},
      {dos_date(2020, 4, 31), 0, dos_date(2020, 4, 30), 0},
      {dos_date(2020, 0, 0), 0, dos_date(2020, 1, 1), 0},
      {dos_date(2020, 15, 10), 0, dos_date(2020, 12, 10), 0},
      {0, 0, dos_date(1980, 1, 1), 0},
      {dos_date(2000, 6, 1), 31 << 11 | 63 << 5 | 31, dos_date(2000, 6, 1), dos_time(23, 59, 58)},
      {0xFFFF, 0xFFFF, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
  };
  write_file("out.bin", "");
  for (const Case& c : cases) {
    OutStream out;
    ASSERT_TRUE(create_file(out, "OUT.BIN"));
    ASSERT_EQ(0, write_file_stamp(out, c.date, c.time));
    ASSERT_TRUE(close_out(out));
    Packed p = read_stamp("OUT.BIN");
    EXPECT_EQ(p.date, c.want_date) << std::hex << c.date;
    EXPECT_EQ(p.time, c.want_time) << std::hex << c.time;
  }
}

TEST_F(Stamp, SetWritesTheBufferFirstAndStampsBothTimes) {
  OutStream out;
  ASSERT_TRUE(create_file(out, "X.BIN"));
  for (int i = 0; i < 1000; ++i) put_byte(out, i);
  ASSERT_EQ(0, write_file_stamp(out, dos_date(1999, 12, 31), dos_time(23, 59, 58)));
  ASSERT_TRUE(close_out(out));

  struct stat st;
  ASSERT_EQ(::stat("X.BIN", &st), 0);
  struct tm t = {};
  t.tm_year = 99;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  t.tm_isdst = -1;
  time_t want = std::mktime(&t);
  EXPECT_EQ(st.st_mtime, want);
  EXPECT_EQ(st.st_atime, want);
  EXPECT_EQ(st.st_size, 1000);  // the buffered bytes were written before the stamp

  ASSERT_EQ(0, write_file_stamp("x.bin", dos_date(2001, 1, 1), 0));
  ASSERT_EQ(::stat("X.BIN", &st), 0);
  EXPECT_NE(st.st_mtime, want);
}

// The error number goes back to the caller, which says it where its messages stand.
TEST_F(Stamp, FailuresReturnTheErrorNumberAndPrintNothing) {
  uint16_t d = 1, t = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ENOENT, read_file_stamp("MISSING", d, t));
  EXPECT_EQ(ENOENT, write_file_stamp("MISSING", 0, 0));
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(d, dos_date(1980, 1, 1));
  EXPECT_EQ(t, 0);
}

TEST(StampMemory, MemoryStreamsHaveNoStamp) {
  const uint8_t data[] = {1, 2, 3};
  InStream in;
  open_memory_in(in, data, sizeof data);
  uint16_t d = 1, t = 1;
  EXPECT_EQ(0, read_file_stamp(in, d, t));
  EXPECT_EQ(d, dos_date(1980, 1, 1));
  std::vector<uint8_t> sink;
  OutStream out;
  open_memory_out(out, sink);
  EXPECT_EQ(0, write_file_stamp(out, d, t));
  close_out(out);
}

}  // namespace
