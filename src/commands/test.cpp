// Test (T): walks every entry with its own marker and header reading, so that damage is
// counted rather than recovered from, and unpacks each entry to no output to check it.
#include <memory>

#include "archive/entry_header.h"
#include "commands/unpack_entry.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"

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
  const auto unpacker = std::unique_ptr<Unpacker>(new Unpacker);
  unpacker->threads = options.threads;
  while (error_count <= ERROR_LIMIT && bytes_remain(archive_in)) {
    if (get_byte(archive_in) != ENTRY_MARKER) {
      say("%s is not an archive or is out of sync\n", archive);
      ++error_count;
      continue;
    }
    int m = get_byte(archive_in);
    if (m == METHOD_END) break;
    const int size = m == METHOD_OLD_STORED ? OLD_HEADER_SIZE : HEADER_SIZE;
    uint8_t rec[HEADER_SIZE] = {};
    size_t got = m < 0 ? 0 : read_block(archive_in, rec, static_cast<size_t>(size));
    EntryHeader h;
    decode_header(rec, size, h);
    h.method = static_cast<int8_t>(m);
    // A header cut short by the end of the file is as truncated as a short body.
    if (static_cast<int>(got) < size || in_tell(archive_in) + h.packed_size > length) {
      say("Archive truncated in file %s\n", printable_name(h.name).c_str());
      ++error_count;
      break;
    }
    if (unpack_entry(*unpacker, archive_in, nullptr, h) != 0)
      ++error_count;
    else
      say("File %s is okay\n", printable_name(h.name).c_str());
  }
  close_in(archive_in);  // its buffer goes back: the reader is this routine's own
  if (error_count != 0) record_failure();
  if (error_count > ERROR_LIMIT)
    say("More than twenty errors detected\n");
  else if (error_count != 0)
    say("%d errors detected\n", error_count);
  else
    say("No errors detected\n");
}
