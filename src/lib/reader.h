// A reader's state, shared by the calls that read (reader.cpp) and the copy into a writer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "lib/guard.h"
#include "zul/zul.h"

struct zul_reader {
  ArchiveReader archive;
  std::string name;              // the path, "(memory)", "(descriptor N)" or "(callback)": named in messages
  unsigned flags = 0;            // ZUL_OPEN_RECOVER or not
  bool is_open = false;
  zul_status stopped = ZUL_OK;   // once not ok, what every later zul_next_entry returns
  EntryHeader header;            // the entry zul_next_entry gave last
  bool body_unread = false;      // its body has not been read: it may be read or copied
  int64_t body_offset = 0;       // where that body begins,
  int64_t next_offset = 0;       // and where the entry after it begins
  std::unique_ptr<Unpacker> unpacker;  // 1.5 MiB: made when the first entry is read
  // zul_read: the current entry unpacked, how far it was handed out, and how it ended.
  std::vector<uint8_t> pulled;
  size_t pull_at = 0;
  bool pull_ready = false;
  zul_status pull_status = ZUL_OK;
  uint64_t memory_limit = 0;     // what decoding may allocate (0: no limit)
  zul::LastError error;
  ~zul_reader() { close_in(archive.in); }
};

// The public record of an entry header: `skipped` bytes passed over before it (0 or less:
// none), its body at `body_offset`.
zul_entry entry_of(const EntryHeader& h, int64_t skipped, int64_t body_offset);
