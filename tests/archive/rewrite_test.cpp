// Copying an old entry into the new archive: a sound entry is copied byte for byte, a
// damaged one comes back as a status for the command to report, and the run goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/entry_header.h"
#include "archive/rewrite.h"
#include "support/test_util.h"

namespace {

struct Copied {
  RewriteStatus status;
  Bytes out;
};

// Reads the first header of `archive` and copies that entry; `archive` may end early.
Copied copy_first(const Bytes& archive) {
  ArchiveReader r;
  InStream& in = r.in;
  open_memory_in(in, archive.data(), archive.size());
  EntryHeader h;
  int64_t skipped = 0;
  EXPECT_EQ(read_header(r, h, skipped), HeaderStatus::ENTRY);
  Copied c;
  ArchiveWriter w;
  open_memory_out(w.out, c.out);
  c.status = copy_entry(in, w, h);
  close_out(w.out);
  return c;
}

TEST(CopyEntry, SoundEntryIsCopiedWithItsMethod) {
  EntrySpec e = text_entry("A.C", "some text");
  e.method = METHOD_SQUEEZED;  // the method byte goes along, whatever the body holds
  const Bytes entry = entry_bytes(e);
  Bytes archive = entry;
  const Bytes end = end_marker();
  archive.insert(archive.end(), end.begin(), end.end());
  const Copied c = copy_first(archive);
  EXPECT_EQ(c.status, RewriteStatus::OK);
  EXPECT_EQ(c.out, entry);
}

TEST(CopyEntry, EntryCutShortIsReportedNotCopiedOn) {
  const Bytes entry = entry_bytes(text_entry("A.C", "some text"));
  for (size_t cut : {size_t{10}, size_t{2 + HEADER_SIZE + 3}}) {  // inside the header, the body
    SCOPED_TRACE(cut);
    const Copied c = copy_first(Bytes(entry.begin(), entry.begin() + static_cast<long>(cut)));
    EXPECT_EQ(c.status, RewriteStatus::TRUNCATED);
  }
}

}  // namespace
