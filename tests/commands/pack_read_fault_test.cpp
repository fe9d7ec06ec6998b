// A file whose reads fail, or that shrinks, grows or is rewritten while it is packed: no entry
// is ever made from a part of it, at one thread or many, in either pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/entry_header.h"
#include "archive/pack.h"
#include "archive/rewrite.h"
#include "archive/unpack.h"
#include "commands/entries.h"
#include "commands/unpack_entry.h"
#include "support/codec_data.h"
#include "support/test_util.h"
#include "pack_fixture.h"

namespace {

const auto packer = make_packer();
const std::unique_ptr<Unpacker> unpacker = make_unpacker();

constexpr size_t BIG = STREAM_BUFFER_SIZE * 2 + 12345;  // read in several refills
constexpr size_t LARGE = 9 << 20;                      // analysed and packed in pieces

Bytes letters(size_t n) {  // squeezes best
  TestRng r(7);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>('a' + r.below(16));
  return b;
}

struct Packing {
  PackStatus status = PackStatus::PACKED;
  std::string notes;
  Bytes archive;  // what pack_entry left, then the end marker
};

// What a test does to the file while it is packed.
struct Meddling {
  std::string path;
  InStream* in = nullptr;
  const ReadFault* second_pass_fault = nullptr;  // set on the stream between the passes
  void (*at_first_end)(Meddling& m) = nullptr;   // once, when the first pass has read its end
  bool done = false;
};

void between(void* context) {
  Meddling& m = *static_cast<Meddling*>(context);
  if (m.second_pass_fault) m.in->fault = m.second_pass_fault;
}

void first_end(void* context) {
  Meddling& m = *static_cast<Meddling*>(context);
  if (m.at_first_end && !m.done) m.at_first_end(m);
  m.done = true;
}

class PackReadFault : public PackDefaults {
 protected:
  Packing pack(const Bytes& data, int threads, const ReadFault* fault, Meddling m = {}) {
    m.path = dir.file("in.dat");
    write_file(m.path, data);
    set_mtime(m.path, 2020, 5, 6, 7, 8, 10);  // a rewrite moves it, however soon it comes
    ArchiveWriter writer;
    EXPECT_TRUE(create_file(writer.out, dir.file("T.$$$")));
    InStream in;
    EXPECT_TRUE(open_read(in, m.path));
    in.fault = fault;
    m.in = &in;
    PackSeam seam;
    seam.between_passes = between;
    seam.end_of_first_read = first_end;
    seam.context = &m;
    seam.ncr_memory_bound = 0;  // the second pass reads the file again
    EntryHeader h;
    std::strcpy(h.name, "IN.DAT");
    PackSettings settings = pack_settings(nullptr, &writer.out);
    settings.threads = threads;
    Packing r;
    testing::internal::CaptureStdout();
    r.status = pack_entry(*packer, in, writer, h, settings, &seam);
    std::fflush(stdout);
    r.notes = testing::internal::GetCapturedStdout();
    close_in(in);
    h.method = METHOD_END;
    write_header(h, writer);
    close_out(writer.out);
    r.archive = read_file(dir.file("T.$$$"));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"T.$$$", "in.dat"}));
    return r;
  }
};

struct Case {
  const char* what;
  Bytes data;
  int threads;
};

std::vector<Case> cases() {
  return {
      {"stored, one buffer", random_bytes(100000, 1), 1},
      {"stored", random_bytes(BIG, 2), 1},
      {"packed", noise_and_zero_runs(BIG), 1},
      {"squeezed", letters(BIG), 1},
      {"crunched", text_like(BIG, 3), 1},
      {"crunched, on threads", text_like(BIG, 3), 15},
      {"crunched in pieces", text_like(LARGE, 4), 15},
      {"packed in pieces", noise_and_zero_runs(LARGE), 15},
      {"squeezed in pieces", letters(LARGE), 15},
  };
}

// Where the faults go: at the start, in the middle, near the end. Under ThreadSanitizer,
// where packing a large file takes seconds, a large file is faulted in its middle only.
std::vector<size_t> offsets(size_t size) {
  if (UNDER_THREAD_SANITIZER && size >= LARGE) return {size / 2};
  return {0, size / 3, size - 1000};
}

// A read that fails, in the first pass or the second, anywhere in the file: the entry is left
// out at once (no second try), nothing of it stays, and no "done." is said.
TEST_F(PackReadFault, AFailedReadLeavesTheFileOut) {
  for (const Case& c : cases()) {
    for (int second = 0; second < 2; ++second) {
      for (const size_t at : offsets(c.data.size())) {
        SCOPED_TRACE(std::string(c.what) + (second ? ", second pass" : "") + " at " +
                     std::to_string(at));
        const ReadFault fault{static_cast<int64_t>(at), true};
        Meddling m;
        if (second) m.second_pass_fault = &fault;
        const Packing r = pack(c.data, c.threads, second ? nullptr : &fault, m);
        const Bytes none = end_marker();
        if (second && r.status == PackStatus::PACKED) {
          // The second pass made its body from what the analysis kept: it read nothing.
          EXPECT_EQ(unpacked(*unpacker, entries_of(r.archive)[0]), c.data);
          continue;
        }
        EXPECT_EQ(r.status, PackStatus::READ_FAIL);
        EXPECT_EQ(r.archive, none);
        EXPECT_EQ(r.notes.find("done."), std::string::npos) << r.notes;
        const std::string end = "failed, left out.\n";
        EXPECT_TRUE(r.notes.size() > end.size() &&
                    r.notes.compare(r.notes.size() - end.size(), end.size(), end) == 0)
            << r.notes;
      }
    }
  }
}

// A file cut short under the passes (its reads end early; its length says more): every pass
// finds it changed, so it is tried again and then left out. At many threads the pieces that
// their own threads read come back short: none of them reaches a codec.
TEST_F(PackReadFault, AFileCutUnderThePassesIsLeftOut) {
  for (const Case& c : cases()) {
    for (const size_t at : offsets(c.data.size())) {
      SCOPED_TRACE(std::string(c.what) + " cut at " + std::to_string(at));
      const ReadFault cut{static_cast<int64_t>(at), false};
      const Packing r = pack(c.data, c.threads, &cut);
      EXPECT_EQ(r.status, PackStatus::LEFT_OUT);
      EXPECT_EQ(r.archive, end_marker());
      const std::string round = " analyzing, changed,";
      EXPECT_EQ(r.notes, round + round + round + " left out.\n");
    }
  }
}

// A file changed while it is read once only (its forms kept from that reading, so no second
// reading can show it): its length, mtime or ctime tell, and it is packed again from what it
// holds then. One that grows past 2 GiB - 1 is left out.
TEST_F(PackReadFault, AFileChangedAsItIsReadOnceIsPackedAgain) {
  struct Change {
    const char* what;
    void (*change)(Meddling& m);
  };
  const Change changes[] = {
      {"appended", [](Meddling& m) {
         Bytes b = read_file(m.path);
         b.push_back('!');
         write_file(m.path, b);
       }},
      {"rewritten", [](Meddling& m) {
         Bytes b = read_file(m.path);
         b[b.size() / 2] ^= 0x55;
         write_file(m.path, b);
       }},
      {"cut", [](Meddling& m) { ASSERT_EQ(::truncate(m.path.c_str(), 5000), 0); }},
  };
  const Bytes text = text_like(100000, 9);  // crunched in memory: read once
  for (const Change& c : changes) {
    for (const int threads : {1, 15}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(threads) + " threads");
      Meddling m;
      m.at_first_end = c.change;
      const Packing r = pack(text, threads, nullptr, m);
      EXPECT_EQ(r.status, PackStatus::PACKED);
      const std::vector<ArchiveEntry> es = entries_of(r.archive);
      ASSERT_EQ(es.size(), 1u);
      EXPECT_EQ(unpacked(*unpacker, es[0]), read_file(dir.file("in.dat")));
      EXPECT_EQ(r.notes.substr(0, 21), " analyzing, changed, ");
    }
  }
}

TEST_F(PackReadFault, AFileThatGrowsPastTheLargestEntryIsLeftOut) {
  Meddling m;
  m.at_first_end = [](Meddling& g) {
    ASSERT_EQ(::truncate(g.path.c_str(), MAX_FILE_SIZE + 1), 0);  // sparse: no disk used
  };
  const Packing r = pack(text_like(100000, 10), 1, nullptr, m);
  EXPECT_EQ(r.status, PackStatus::TOO_LARGE);
  EXPECT_EQ(r.archive, end_marker());
  EXPECT_EQ(r.notes, " analyzing, too large, left out.\n");
}

}  // namespace
