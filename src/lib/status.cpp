// libzul's small pieces: the texts of its statuses and of its handles' failures, its version,
// stored names and stamps.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/names.h"
#include "host/names.h"
#include "host/stamp.h"
#include "lib/guard.h"
#include "lib/names.h"
#include "zul/zul.h"

namespace zul {

namespace {

// strerror_r comes in two forms: the GNU one returns the text, the POSIX one fills `buf`.
[[maybe_unused]] const char* error_text(int result, const char* buf) {
  // Chosen when strerror_r returns an int: the text in `buf` is used only if the call reported 0.
  return result == 0 ? buf : "unknown error";
}
// Chosen when strerror_r returns a pointer; that form may leave `buf` untouched, so only the
// returned text counts.
[[maybe_unused]] const char* error_text(const char* text, const char*) { return text; }

}  // namespace

// Returning `s` unchanged lets callers write `return note(...)`. Being noexcept, it can also run
// where an exception must not get out.
zul_status note(LastError& e, zul_status s, const std::string& file, int number) noexcept {
  try {
    if (s == ZUL_OK || s == ZUL_END) {
      e.number = 0;
      e.text.clear();
      return s;
    }
    // Set before any text is built, so the number survives even if the message runs out of memory.
    e.number = number;
    e.text = zul_status_text(s);
    if (!file.empty()) e.text += ": " + file;
    if (number != 0) {
      char buf[256];  // glibc's longest text is under 60 bytes
      e.text += ": ";
      // The return type of strerror_r picks the error_text overload. With EIO the whole message
      // reads like "read failed: a.bin: Input/output error".
      e.text += error_text(strerror_r(number, buf, sizeof buf), buf);
    }
  } catch (...) {
    e.text.clear();  // out of memory: the status alone must do
  }
  return s;
}

const char* last_text(const LastError* e) { return e ? e->text.c_str() : ""; }

// Unpacks the bit fields and checks each: date 0x585D gives year 1980 + 44 = 2024, month 2, day
// 29, accepted because 2024 is a leap year.
bool stamp_valid(uint16_t date, uint16_t time) {
  const int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because its four bits can hold 0 or 13-15, which would index outside
  // DAYS.
  if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  // Seconds are stored halved, so 29 means 58; the five bits could also hold 30 and 31, which are
  // refused.
  return (time >> 11) < 24 && ((time >> 5) & 63) < 60 && (time & 31) < 30;
}

}  // namespace zul

extern "C" {

const char* zul_status_text(int s) {
  switch (s) {
    case ZUL_OK: return "ok";
    case ZUL_END: return "end of archive";
    case ZUL_CANNOT_OPEN: return "cannot open";
    case ZUL_READ_FAILED: return "read failed";
    case ZUL_NOT_ARCHIVE: return "not an archive";
    case ZUL_BAD_HEADER: return "invalid header";
    case ZUL_NEWER_METHOD: return "method of a newer version";
    case ZUL_TRUNCATED: return "archive truncated";
    case ZUL_BAD_CRC: return "bad checksum";
    case ZUL_BAD_DATA: return "damaged packed data";
    case ZUL_NOT_CURRENT: return "not the current entry";
    case ZUL_SINK_FAILED: return "sink failed";
    case ZUL_BAD_NAME: return "invalid name";
    case ZUL_OUT_OF_ORDER: return "name out of order";
    case ZUL_TOO_LARGE: return "too large";
    case ZUL_FILE_CHANGED: return "file changed while read";
    case ZUL_WRITE_FAILED: return "write failed";
    case ZUL_NOT_OPEN: return "not open";
    case ZUL_NO_MEMORY: return "out of memory";
    case ZUL_BAD_STAMP: return "invalid stamp";
    case ZUL_BAD_ARGUMENT: return "invalid argument";
    case ZUL_MEMORY_LIMIT: return "over the memory limit";
  }
  return "unknown status";
}

const char* zul_version(void) { return ZUL_VERSION; }

int zul_version_number(void) { return ZUL_VERSION_NUMBER; }

zul_status zul_stored_name(const char* name, char out[13]) {
  if (!name || !out) return ZUL_BAD_ARGUMENT;
  // Leaves an empty string on the failures below. `out` must not overlap `name`, which is read
  // only after this.
  out[0] = 0;
  if (!safe_entry_name(name)) return ZUL_BAD_NAME;
  return zul::guarded([&] {
    const std::string stored = short_name(name);  // 8 + dot + 3 = 12 bytes at most
    std::memcpy(out, stored.c_str(), stored.size() + 1);
    return ZUL_OK;
  });
}

// The writer requires this order to rise strictly: check_new_entry refuses a stored name that
// compares <= 0 with the last one added.
int zul_compare_names(const char* a, const char* b) { return compare_names(a, b); }

int zul_name_is_safe(const char* name) { return name && safe_entry_name(name) ? 1 : 0; }

zul_status zul_to_dos_stamp(int64_t when, uint16_t* date, uint16_t* time) {
  if (!date || !time) return ZUL_BAD_ARGUMENT;
  return stamp_from_time(static_cast<std::time_t>(when), *date, *time) ? ZUL_OK : ZUL_BAD_STAMP;
}

zul_status zul_from_dos_stamp(uint16_t date, uint16_t time, int64_t* when) {
  if (!when) return ZUL_BAD_ARGUMENT;
  std::time_t t;
  // The range check runs first, so time_from_stamp sees only valid fields. The result goes through
  // `t`, leaving `*when` untouched on failure.
  if (!zul::stamp_valid(date, time) || !time_from_stamp(date, time, t)) return ZUL_BAD_STAMP;
  *when = t;
  return ZUL_OK;
}

int zul_stamp_is_valid(uint16_t date, uint16_t time) { return zul::stamp_valid(date, time) ? 1 : 0; }

}  // extern "C"
