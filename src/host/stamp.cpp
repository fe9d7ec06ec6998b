// DOS-packed stamps over POSIX times (see stamp.h).
#include "host/stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "host/names.h"

namespace {

constexpr uint16_t FIRST_DATE = 0 << 9 | 1 << 5 | 1;      // 1980-01-01
constexpr uint16_t FIRST_TIME = 0;                        // 00:00:00
constexpr uint16_t LAST_DATE = 127 << 9 | 12 << 5 | 31;   // 2107-12-31
constexpr uint16_t LAST_TIME = 23 << 11 | 59 << 5 | 29;   // 23:59:58

// The C library guards its time zone with a lock of its own, which ThreadSanitizer cannot
// see; threads that convert stamps at once (libzul's writers, workers) take this one as
// well, so that the order is plain to it too.
std::mutex time_zone_lock;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int days_in_month(int year, int month) {
  static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 to a date of the Gregorian calendar (March-based years, so that the
// leap day ends a year: 146,097 days in every 400 years, 153 in every 5 months from March).
int64_t days_since_epoch(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;  // years from 1980 on: never negative
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<int64_t>(era) * 146097 + day_of_era - 719468;
}

// The local time's offset from UTC at an instant, in seconds east. localtime_r reads the
// zone once a process (mktime reads it again at every call: a stat per file); under the
// caller's hold of time_zone_lock.
bool offset_at(int64_t when, long& offset) {
  const time_t t = static_cast<time_t>(when);
  struct tm local;
  if (!::localtime_r(&t, &local)) return false;
  offset = local.tm_gmtoff;
  return true;
}

// Access and modification time both at the stamp; false (errno set) on failure.
bool stamp_times(uint16_t date, uint16_t time, struct timespec ts[2]) {
  time_t when;
  errno = EINVAL;
  if (!time_from_stamp(date, time, when)) return false;
  ts[0].tv_sec = ts[1].tv_sec = when;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  return true;
}

}  // namespace

bool stamp_from_time(time_t when, uint16_t& date, uint16_t& time) {
  struct tm t;
  {
    std::lock_guard<std::mutex> hold(time_zone_lock);
    if (!::localtime_r(&when, &t)) return false;
  }
  int year = t.tm_year + 1900;
  if (year < 1980) {
    date = FIRST_DATE;
    time = FIRST_TIME;
  } else if (year > 2107) {
    date = LAST_DATE;
    time = LAST_TIME;
  } else {
    int second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second
    date = static_cast<uint16_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | second / 2);
  }
  return true;
}

bool time_from_stamp(uint16_t date, uint16_t time, time_t& when) {
  const int year = 1980 + (date >> 9);
  const int month = clamp(date >> 5 & 15, 1, 12);
  const int day = clamp(date & 31, 1, days_in_month(year, month));
  const int64_t wall = days_since_epoch(year, month, day) * 86400 + clamp(time >> 11, 0, 23) * 3600 +
                       clamp(time >> 5 & 63, 0, 59) * 60 + clamp((time & 31) * 2, 0, 58);
  // The instant whose local time is `wall` lies within a day of it (no zone is 24 hours off
  // UTC); the offsets two days either side are those before and after any change near it.
  std::lock_guard<std::mutex> hold(time_zone_lock);
  long before, after, at_before, at_after;
  if (!offset_at(wall - 2 * 86400, before) || !offset_at(wall + 2 * 86400, after) ||
      !offset_at(wall - before, at_before) || !offset_at(wall - after, at_after))
    return false;
  if (at_before == before) {
    when = static_cast<time_t>(wall - before);  // the earlier of two in a repeated hour
  } else if (at_after == after) {
    when = static_cast<time_t>(wall - after);
  } else if (before != after) {
    when = static_cast<time_t>(wall - before);  // a skipped hour: read with the old offset
  } else {
    // Two changes within days of each other: the C library's own search, which reads the
    // zone again (rare enough).
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = clamp(time >> 11, 0, 23);
    t.tm_min = clamp(time >> 5 & 63, 0, 59);
    t.tm_sec = clamp((time & 31) * 2, 0, 58);
    t.tm_isdst = -1;
    when = std::mktime(&t);
  }
  return when != static_cast<time_t>(-1);  // the packed span never reaches 1969
}

int read_file_stamp(InStream& s, uint16_t& date, uint16_t& time) {
  date = FIRST_DATE;
  time = FIRST_TIME;
  if (s.fd < 0) return 0;
  // The stamp the file had when it was opened, when the open looked (it did for every file
  // zul packs); else the file's now.
  struct stat st = {};
  const bool known = s.facts_known || ::fstat(s.fd, &st) == 0;
  if (s.facts_known) st.st_mtime = static_cast<time_t>(s.mtime);
  if (!known || !stamp_from_time(st.st_mtime, date, time)) {
    const int err = errno;
    date = FIRST_DATE;
    time = FIRST_TIME;
    return err != 0 ? err : EINVAL;
  }
  return 0;
}

int read_file_stamp(const std::string& name, uint16_t& date, uint16_t& time) {
  date = FIRST_DATE;
  time = FIRST_TIME;
  std::string path;
  struct stat st = {};
  if (!resolve_existing(name, path)) return ENOENT;
  errno = EINVAL;
  if (::stat(path.c_str(), &st) != 0 || !stamp_from_time(st.st_mtime, date, time)) {
    const int err = errno;
    date = FIRST_DATE;
    time = FIRST_TIME;
    return err != 0 ? err : EINVAL;
  }
  return 0;
}

int write_file_stamp(OutStream& s, uint16_t date, uint16_t time) {
  if (s.fd < 0) return 0;
  // Every buffered byte must reach the file first: a later write would move the stamp.
  out_flush(s);
  struct timespec ts[2];
  if (!stamp_times(date, time, ts) || ::futimens(s.fd, ts) != 0) return errno != 0 ? errno : EINVAL;
  return 0;
}

int write_file_stamp(const std::string& name, uint16_t date, uint16_t time) {
  std::string path;
  if (!resolve_existing(name, path)) return ENOENT;
  struct timespec ts[2];
  if (!stamp_times(date, time, ts) || ::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0)
    return errno != 0 ? errno : EINVAL;
  return 0;
}
