// DOS-packed file stamps (local time) read from and set on files.
//
// Date: bits 15-9 year - 1980, 8-5 month, 4-0 day. Time: bits 15-11 hour, 10-5 minute,
// 4-0 seconds / 2. The packed form spans 1980 to 2107 in steps of two seconds, so reading
// rounds seconds down to even and pins times outside that span to its first or last stamp.
//
//   uint16_t date, time;
//   int err = read_file_stamp(in, date, time);    // the file being archived
//   err = write_file_stamp(out, date, time);      // an extracted file, before close_out
//
// Each returns 0 on success, else the error number; nothing is printed here: the caller
// reports the failure where its messages stand, and goes on.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "host/stream.h"

// The stamp of an open file (1980-01-01 00:00:00 for a memory stream, or on failure).
int read_file_stamp(InStream& s, uint16_t& date, uint16_t& time);
// The stamp of a named file (resolved like opening).
int read_file_stamp(const std::string& name, uint16_t& date, uint16_t& time);

// Writes out the stream's buffer, then sets the file's access and modification time; the
// later close leaves the stamp in place. Nothing is done for a memory stream.
int write_file_stamp(OutStream& s, uint16_t date, uint16_t time);
// Sets the stamp of a named, closed file.
int write_file_stamp(const std::string& name, uint16_t date, uint16_t time);

// The conversions on their own: seconds since the epoch to a packed stamp (clamped to the
// packed span), and a packed stamp (fields clamped to valid values) to seconds. False when
// the local time cannot be formed. A local time that the clock shows twice (the hour
// repeated when summer time ends) is the earlier of the two instants; one it skips (the
// hour lost when summer time begins) is read with the offset before the change, 02:30
// becoming 03:30 summer time, as mktime reads it. The zone is read once a process.
bool stamp_from_time(time_t when, uint16_t& date, uint16_t& time);
bool time_from_stamp(uint16_t date, uint16_t time, time_t& when);
