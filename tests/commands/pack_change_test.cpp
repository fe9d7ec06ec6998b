// A file that changes between the analysis and the second pass: the entry written always
// matches its own checksum, or no entry is written at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/entry_header.h"
#include "archive/rewrite.h"
#include "archive/pack.h"
#include "archive/unpack.h"
#include "commands/entries.h"
#include "commands/unpack_entry.h"
#include "run/options.h"
#include "support/codec_data.h"
#include "support/test_util.h"
#include "pack_fixture.h"

namespace {

// One Packer and one Unpacker for every case, as a command keeps its own for every file.
const auto packer = make_packer();
const std::unique_ptr<Unpacker> unpacker = make_unpacker();

// Larger than a stream buffer, so the second pass reads the file from the disk again.
constexpr size_t BIG = STREAM_BUFFER_SIZE * 2 + 12345;

Bytes letters(size_t n) {
  TestRng r(7);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>('a' + r.below(16));
  return b;
}

// letters() with every eighth byte NCR's marker 0x90: the NCR stream is 9/8 of the file.
Bytes letters_and_markers(size_t n) {
  Bytes b = letters(n);
  for (size_t i = 0; i < n; i += 8) b[i] = 0x90;
  return b;
}

struct Changer {
  std::string path;
  int changes_left = 0;  // how many passes still find the file changed
  int calls = 0;
  size_t cut_to = 0;   // the change cuts the file to this length...
  size_t grow_by = 0;  // ...or makes it this much longer, in place of a flipped byte
  std::string work_file;  // when set: bytes of this work file are written over instead
};

// Flips one byte far into the file: same length, another checksum.
void change_file(void* context) {
  Changer& c = *static_cast<Changer*>(context);
  ++c.calls;
  if (c.changes_left == 0) return;
  --c.changes_left;
  if (!c.work_file.empty()) {
    const int fd = ::open(c.work_file.c_str(), O_WRONLY);
    const char junk[16] = "written over";
    EXPECT_EQ(::pwrite(fd, junk, sizeof junk, 100), 16);
    ::close(fd);
    return;
  }
  Bytes b = read_file(c.path);
  if (c.cut_to > 0) {
    b.resize(c.cut_to);
  } else if (c.grow_by > 0) {
    b.insert(b.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(c.grow_by));
  } else {
    b[b.size() / 2 + 7] ^= 0x5A;
  }
  write_file(c.path, b);
}

struct Result {
  bool packed = false;
  std::string notes;
  Bytes archive;  // what pack_entry left in the archive, then the end marker
};

class PackChange : public PackDefaults {
 protected:
  ArchiveWriter writer;  // the new archive the entry goes into
  // The input read must be of this checksum and length (a convert's work file).
  bool expect_input = false;
  uint16_t expected_crc = 0;
  int32_t expected_length = 0;

  Result pack_with(const Bytes& data, Changer& changer, int64_t memory_bound,
                   int64_t ncr_bound = 0, int threads = 1) {
    changer.path = dir.file("in.dat");
    write_file(changer.path, data);
    PackSeam seam;
    seam.between_passes = change_file;
    seam.context = &changer;
    seam.crunch_memory_bound = memory_bound;
    seam.ncr_memory_bound = ncr_bound;
    Result r;
    ArchiveWriter& archive_writer = writer;
    EXPECT_TRUE(create_file(archive_writer.out, dir.file("T.$$$")));
    InStream in;
    EXPECT_TRUE(open_read(in, changer.path));
    EntryHeader h;
    std::strcpy(h.name, "IN.DAT");
    h.date = 0x5021;  // the placeholder header counts it for the archive's stamp
    testing::internal::CaptureStdout();
    PackSettings settings = pack_settings(nullptr, &archive_writer.out);
    settings.threads = threads;
    settings.expect_input = expect_input;
    settings.expected_crc = expected_crc;
    settings.expected_length = expected_length;
    r.packed = pack_entry(*packer, in, archive_writer, h, settings, &seam) == PackStatus::PACKED;
    std::fflush(stdout);
    r.notes = testing::internal::GetCapturedStdout();
    close_in(in);
    h.method = METHOD_END;
    write_header(h, archive_writer);
    close_out(archive_writer.out);
    r.archive = read_file(dir.file("T.$$$"));
    return r;
  }
};

struct Case {
  const char* what;
  Bytes data;
  int method;
  const char* word;
  int64_t memory_bound;
  bool rereads;  // the second pass reads the file again (a crunch or NCR stream kept does not)
  int64_t ncr_bound = 0;  // 0: the NCR stream is not kept
};

std::vector<Case> cases() {
  return {
      {"stored", random_bytes(BIG, 3), METHOD_STORED, "storing, ", CRUNCH_MEMORY_BOUND, true},
      {"packed", noise_and_zero_runs(BIG), METHOD_PACKED, "packing, ", CRUNCH_MEMORY_BOUND, true},
      {"squeezed", letters(BIG), METHOD_SQUEEZED, "squeezing, ", CRUNCH_MEMORY_BOUND, true},
      {"packed from memory", noise_and_zero_runs(BIG), METHOD_PACKED, "packing, ", CRUNCH_MEMORY_BOUND,
       false, NCR_MEMORY_BOUND},
      {"squeezed from memory", letters(BIG), METHOD_SQUEEZED, "squeezing, ", CRUNCH_MEMORY_BOUND,
       false, NCR_MEMORY_BOUND},
      // A file within the bound whose NCR stream outgrows it (each 0x90 takes two bytes): the
      // stream is given up part way, and the file read again.
      {"squeezed past the bound", letters_and_markers(BIG), METHOD_SQUEEZED, "squeezing, ",
       CRUNCH_MEMORY_BOUND, true, BIG},
      {"crunched in memory", text_like(BIG, 5), METHOD_CRUNCHED, "crunching, ",
       CRUNCH_MEMORY_BOUND, false},
      {"crunched in the work file", text_like(BIG, 5), METHOD_CRUNCHED, "crunching, ", 0, false},
  };
}

TEST_F(PackChange, AChangedFileIsPackedAgainFromItsNewBytes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    Changer changer;
    changer.changes_left = 1;
    Result r = pack_with(c.data, changer, c.memory_bound, c.ncr_bound);
    EXPECT_TRUE(r.packed);
    std::vector<ArchiveEntry> es = entries_of(r.archive);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].method, c.method);
    const Bytes now = read_file(changer.path);
    if (c.rereads) {
      // Two rounds: the first found the change, the second packed the new bytes.
      EXPECT_EQ(r.notes, std::string(" analyzing, ") + c.word + "changed, analyzing, " + c.word +
                             "done.\n");
      EXPECT_EQ(changer.calls, 2);
      EXPECT_EQ(unpacked(*unpacker, es[0]), now);
    } else {
      // The body was made from the bytes the analysis read: entry and header agree.
      EXPECT_EQ(r.notes, std::string(" analyzing, ") + c.word + "done.\n");
      EXPECT_EQ(unpacked(*unpacker, es[0]), c.data);
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"T.$$$", "in.dat"}));
  }
}

TEST_F(PackChange, AFileThatKeepsChangingLeavesNothing) {
  for (const Case& c : cases()) {
    if (!c.rereads) continue;
    SCOPED_TRACE(c.what);
    Changer changer;
    changer.changes_left = 1000;
    writer.newest_stamp = Stamp{};
    Result r = pack_with(c.data, changer, c.memory_bound, c.ncr_bound);
    EXPECT_FALSE(r.packed);
    EXPECT_EQ(changer.calls, 3);
    // No entry, no stray bytes after where it would have begun, no stamp of it.
    EXPECT_EQ(r.archive, end_marker());
    EXPECT_EQ(writer.newest_stamp.date, 0);
    std::string round = std::string(" analyzing, ") + c.word + "changed,";
    EXPECT_EQ(r.notes, round + round + round + " left out.\n");
  }
}

// On several threads a large file's second pass is read in pieces, most of them by the
// threads coding them: a file that was cut, grew or changed in its middle since the
// analysis is caught there too, and packed again from what it holds then.
TEST_F(PackChange, ALargeFileChangedUnderThePiecesIsPackedAgain) {
  constexpr size_t LARGE = 9 << 20;  // past the size where the pieces start
  struct Large {
    const char* what;
    Bytes data;
    const char* word;
  };
  const Large files[] = {{"packed", noise_and_zero_runs(LARGE), "packing, "},
                         {"squeezed", letters(LARGE), "squeezing, "}};
  for (const Large& f : files) {
    for (int change = 0; change < 3; ++change) {
      SCOPED_TRACE(std::string(f.what) + ", change " + std::to_string(change));
      Changer changer;
      changer.changes_left = 1;
      if (change == 1) changer.cut_to = LARGE / 3 * 2;
      if (change == 2) changer.grow_by = 700000;
      Result r = pack_with(f.data, changer, CRUNCH_MEMORY_BOUND, 0, 15);
      ASSERT_TRUE(r.packed);
      EXPECT_EQ(r.notes, std::string(" analyzing, ") + f.word + "changed, analyzing, " + f.word +
                             "done.\n");
      std::vector<ArchiveEntry> es = entries_of(r.archive);
      ASSERT_EQ(es.size(), 1u);
      EXPECT_EQ(unpacked(*unpacker, es[0]), read_file(changer.path));
    }
  }
}

// Without a work file the crunched body is made again from the file in the second pass,
// which must then read what the analysis read.
TEST_F(PackChange, ACrunchMadeAgainIsCheckedToo) {
  options.temp_dir = dir.file("missing/");
  const Bytes text = text_like(BIG, 6);
  Changer once;
  once.changes_left = 1;
  Result r = pack_with(text, once, 0);
  ASSERT_TRUE(r.packed);
  std::vector<ArchiveEntry> es = entries_of(r.archive);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].method, METHOD_CRUNCHED);
  EXPECT_EQ(unpacked(*unpacker, es[0]), read_file(once.path));
  EXPECT_EQ(r.notes, " analyzing, crunching, changed, analyzing, crunching, done.\n");

  Changer always;
  always.changes_left = 1000;
  r = pack_with(text, always, 0);
  EXPECT_FALSE(r.packed);
  EXPECT_EQ(r.archive, end_marker());
}

// The crunched output read back from the work file is checked against what was written to
// it: bytes written over meanwhile leave no entry, and nothing of the work file.
TEST_F(PackChange, AWorkFileWrittenOverLeavesNothing) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Changer changer;
    changer.changes_left = 1;
    changer.work_file = dir.file("$ZULTEMP.CRN");
    // Its crunched form passes a stream buffer: the bytes written over have reached the file.
    const Bytes data = text_like(BIG * 4, 5);
    Result r = pack_with(data, changer, 0, 0, threads);
    EXPECT_FALSE(r.packed);
    EXPECT_EQ(r.notes, " analyzing, crunching, left out.\n");
    EXPECT_EQ(entries_of(r.archive).size(), 0u);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"T.$$$", "in.dat"}));
    // Left alone, the same file goes in.
    Changer none;
    r = pack_with(data, none, 0, 0, threads);
    EXPECT_TRUE(r.packed);
    std::vector<ArchiveEntry> es = entries_of(r.archive);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(unpacked(*unpacker, es[0]), data);
  }
}

// A work file that reads back other bytes than the checksum and length it was written with
// (convert's) becomes no entry.
TEST_F(PackChange, AnInputOtherThanExpectedLeavesNothing) {
  const Bytes data = text_like(5000, 8);
  expect_input = true;
  expected_crc = crc_of(data);
  expected_length = static_cast<int32_t>(data.size());
  Changer none;
  EXPECT_TRUE(pack_with(data, none, CRUNCH_MEMORY_BOUND).packed);
  for (const Bytes& other : {Bytes(data.begin(), data.end() - 1), text_like(5000, 9)}) {
    Result r = pack_with(other, none, CRUNCH_MEMORY_BOUND);
    EXPECT_FALSE(r.packed);
    EXPECT_EQ(entries_of(r.archive).size(), 0u);
  }
}

}  // namespace
