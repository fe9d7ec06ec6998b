// libzul's small pieces: the texts of its statuses, its version, stamp conversions.
#include "host/stamp.h"
#include "zul/archive.h"

namespace zul {

// Each text is a string literal, so the pointer stays valid for the whole run and the caller must
// not free it.
const char* status_text(Status s) {
  switch (s) {
    case Status::ok: return "ok";
    case Status::end: return "end of archive";
    case Status::cannot_open: return "cannot open";
    case Status::read_failed: return "read failed";
    case Status::not_archive: return "not an archive";
    case Status::bad_header: return "invalid header";
    case Status::newer_method: return "method of a newer version";
    case Status::truncated: return "archive truncated";
    case Status::bad_crc: return "bad checksum";
    case Status::bad_data: return "damaged packed data";
    case Status::not_current: return "not the current entry";
    case Status::sink_failed: return "sink failed";
    case Status::bad_name: return "invalid name";
    case Status::out_of_order: return "name out of order";
    case Status::too_large: return "too large";
    case Status::file_changed: return "file changed while read";
    case Status::write_failed: return "write failed";
    case Status::not_open: return "not open";
    case Status::no_memory: return "out of memory";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a text; a value
  // cast from outside the enum ends here.
  return "unknown status";
}

const char* version() { return ZUL_VERSION; }

bool to_dos_stamp(std::time_t when, uint16_t& date, uint16_t& time) {
  return stamp_from_time(when, date, time);
}

// Gives -1 for a stamp that time_from_stamp rejects; DOS dates start in 1980, so no real stamp
// yields that value.
std::time_t from_dos_stamp(uint16_t date, uint16_t time) {
  std::time_t when;
  // `when` starts uninitialised and is read only after the conversion reports success.
  return time_from_stamp(date, time, when) ? when : static_cast<std::time_t>(-1);
}

}  // namespace zul
