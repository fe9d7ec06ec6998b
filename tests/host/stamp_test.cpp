// Packed file stamps: reading (even seconds, pinned span) and setting (clamped fields).
#include "host/stamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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

// Sets TZ for the test's life (tzset reads it), and puts back what stood before.
struct ZoneSet {
  std::string old;
  bool had;
  explicit ZoneSet(const char* zone) {
    const char* was = std::getenv("TZ");
    had = was != nullptr;
    if (had) old = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneSet() {
    if (had)
      ::setenv("TZ", old.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
};

// The instant a packed stamp stands for, by the C library alone: mktime's answer, except
// where the clock shows that time twice, where mktime's answer depends on what it converted
// before; there the earlier of the two.
time_t reference_time(int year, int month, int day, int hour, int minute, int second) {
  auto convert = [&](int dst) { return local_time(year, month, day, hour, minute, second, dst); };
  auto shows = [&](time_t when) {
    struct tm t;
    return ::localtime_r(&when, &t) && t.tm_year == year - 1900 && t.tm_mon == month - 1 &&
           t.tm_mday == day && t.tm_hour == hour && t.tm_min == minute && t.tm_sec == second;
  };
  const time_t plain = convert(-1);
  time_t best = -1;
  for (time_t c : {plain, convert(0), convert(1)})
    if (shows(c) && (best == -1 || c < best)) best = c;
  return best == -1 ? plain : best;  // a skipped time: mktime's own answer
}

// Every stamp of two minutes' step on the days when the clocks change and the days before
// (both changes of a year, in zones north and south, with whole and half hours of summer
// time), and a coarse walk over the whole packed span, in each zone.
TEST(StampZones, ConversionAgreesWithTheCLibraryInZonesWithSummerTime) {
  struct Zone {
    const char* name;
    int year;
    int change_days[2][2];  // month and day of each change
  } zones[] = {
      {"Europe/Berlin", 2021, {{3, 28}, {10, 31}}},
      {"America/New_York", 2021, {{3, 14}, {11, 7}}},
      {"Australia/Sydney", 2021, {{4, 4}, {10, 3}}},
      {"Australia/Lord_Howe", 2021, {{4, 4}, {10, 3}}},
      {"Europe/London", 1996, {{3, 31}, {10, 27}}},
  };
  for (const Zone& z : zones) {
    ZoneSet zone(z.name);
    int skipped = 0;
    for (const auto& change : z.change_days) {
      for (int day = change[1] - 1; day <= change[1]; ++day)
        for (int minute = 0; minute < 24 * 60; minute += 2) {
          const int hour = minute / 60, min = minute % 60, sec = 2 * (minute % 30);
          time_t got;
          ASSERT_TRUE(time_from_stamp(dos_date(z.year, change[0], day), dos_time(hour, min, sec), got));
          const time_t want = reference_time(z.year, change[0], day, hour, min, sec);
          EXPECT_EQ(got, want) << z.name << " " << change[0] << "-" << day << " " << hour << ":" << min;
          struct tm t;
          ASSERT_TRUE(::localtime_r(&got, &t));
          if (t.tm_hour != hour || t.tm_min != min) ++skipped;
        }
    }
    EXPECT_GT(skipped, 0) << z.name << ": the walk crosses a skipped time";
    // The whole span (a day in from each end, so that every zone's local time is in it), a
    // stamp every 10 days and 7 hours: an odd step meets every hour.
    for (time_t at = 315619200; at < 4354646400; at += 10 * 86400 + 7 * 3600 + 13 * 60 + 18) {
      struct tm t;
      ASSERT_TRUE(::localtime_r(&at, &t));
      const uint16_t date = dos_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
      const uint16_t time = dos_time(t.tm_hour, t.tm_min, t.tm_sec & ~1);
      time_t got;
      ASSERT_TRUE(time_from_stamp(date, time, got));
      EXPECT_EQ(got, reference_time(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                    t.tm_sec & ~1))
          << z.name << " " << at;
    }
  }
}

// 02:30 on the night summer time ends is shown twice; it is always the first of them, the
// same for every file of a run whatever stamps came before it (mktime picks by the offset of
// its previous call).
TEST(StampZones, ARepeatedTimeIsTheEarlierWhateverCameBefore) {
  ZoneSet zone("Europe/Berlin");
  const time_t first = 1635640200;  // 2021-10-31 00:30 UTC, 02:30 summer time
  for (uint16_t before : {dos_date(2021, 1, 15), dos_date(2021, 7, 15)}) {
    time_t t;
    ASSERT_TRUE(time_from_stamp(before, dos_time(12, 0, 0), t));
    ASSERT_TRUE(time_from_stamp(dos_date(2021, 10, 31), dos_time(2, 30, 0), t));
    EXPECT_EQ(t, first) << std::hex << before;
  }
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
