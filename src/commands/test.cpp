// Test (T): walks every entry with the counting header step of archive/ (read_header_step),
// so that damage is counted rather than recovered from, and unpacks each entry to no output
// to check it.
#include <memory>

#include "archive/entry_header.h"
#include "commands/unpack_ahead.h"
#include "commands/unpack_entry.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/read_progress.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"
#include "run/progress_out.h"

namespace {
constexpr int ERROR_LIMIT = 20;
}

void test_archive() {
  ArchiveReader reader;
  open_archive(reader);
  InStream& archive_in = reader.in;
  const char* archive = options.paths.archive_path.c_str();
  const int64_t length = in_size(archive_in);
  int error_count = 0;
  const auto unpacker = make_unpacker();
  unpacker->threads = options.threads;
  UnpackAhead ahead;
  if (options.threads > 1) {
    AheadSettings settings;
    settings.walk = AheadWalk::TEST;
    settings.threads = options.threads;
    settings.length = length;
    start_unpack_ahead(ahead, reader, settings);
  }
  while (error_count <= ERROR_LIMIT && bytes_remain(archive_in)) {
    EntryHeader h;
    const HeaderStep step = read_header_step(archive_in, length, h);
    if (step == HeaderStep::STRAY) {
      say("%s is not an archive or is out of sync\n", archive);
      ++error_count;
      continue;
    }
    if (step == HeaderStep::READ_FAILED) end_unreadable();
    if (step == HeaderStep::END) break;
    if (step == HeaderStep::TRUNCATED) {
      say("Archive truncated in file %s\n", printable_name(h.name).c_str());
      ++error_count;
      break;
    }
    ReadProgress reading;  // below the notes, the last of which has ended its line
    watch_reading(reading, archive_in, body_length(h), progress_on_own_line());
    const UnpackStatus status = unpack_ahead_body(ahead, *unpacker, reader, nullptr, h);
    end_watching(reading);
    if (report_unpack(status, nullptr, h) != 0)
      ++error_count;
    else
      say("File %s is okay\n", printable_name(h.name).c_str());
  }
  // The test for bytes left reads: a failure there is no end of the archive.
  if (archive_in.error) end_unreadable();
  stop_unpack_ahead(ahead);
  close_in(archive_in);  // its buffer goes back: the reader is this routine's own
  if (error_count != 0) record_failure();
  if (error_count > ERROR_LIMIT)
    say("More than twenty errors detected\n");
  else if (error_count != 0)
    say("%d errors detected\n", error_count);
  else
    say("No errors detected\n");
}
