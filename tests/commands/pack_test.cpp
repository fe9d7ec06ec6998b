// Packing pipeline: the choice of method, the exact bodies written, the notes, and the crunch
// work file (beside the archive, under the ZULTEMP prefix, or missing altogether).
#include "archive/pack.h"
#include "support/reference/squeeze.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <thread>

#include "codec/squeeze.h"
#include "archive/unpack.h"
#include "commands/entries.h"
#include "commands/unpack_entry.h"
#include "run/options.h"
#include "support/codec_data.h"
#include "support/test_util.h"
#include "pack_fixture.h"

namespace {

// The encoder the tests here run (a caller owns its own).
SqueezeEncoder squeeze_encoder;

// One Packer and one Unpacker for every case, as a command keeps its own for every file.
const auto packer = make_packer();
const std::unique_ptr<Unpacker> unpacker = make_unpacker();

struct Packed {
  int method = -1;
  EntryHeader header;
  Bytes body;
  std::string printed;
};

// The pack tests send every crunch through the work file unless a test says otherwise.
PackSeam seam;

Packed pack_stream(InStream& in) {
  Packed p;
  OutStream out;
  open_memory_out(out, p.body);
  std::strcpy(p.header.name, "FILE.DAT");
  testing::internal::CaptureStdout();
  const PackResult r = pack_file(*packer, in, out, pack_settings(nullptr, nullptr), &seam);
  std::fflush(stdout);
  p.printed = testing::internal::GetCapturedStdout();
  close_out(out);
  apply_pack_result(p.header, r);
  p.method = r.method;
  return p;
}

Packed pack(const Bytes& data) {
  InStream in;
  open_memory_in(in, data.data(), data.size());
  return pack_stream(in);
}

// Unpacks a body with its header and method; empty on a checksum or size mismatch.
Bytes unpack(const Packed& p) {
  InStream in;
  open_memory_in(in, p.body.data(), p.body.size());
  Bytes out;
  OutStream os;
  open_memory_out(os, out);
  testing::internal::CaptureStdout();
  int bad = unpack_entry(*unpacker, in, &os, p.header);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  close_out(os);
  if (bad || out.size() != static_cast<size_t>(p.header.unpacked_size)) return {};
  return out;
}

// Every test starts from the run's defaults, with the work file in its own directory.
class PackTest : public PackDefaults {
 protected:
  void SetUp() override {
    PackDefaults::SetUp();
    seam = PackSeam{};
    seam.crunch_memory_bound = 0;
  }
};

// Random bytes over a 16-letter alphabet: squeezing halves them, nothing does better.
Bytes skewed_letters(size_t n) {
  TestRng r(99);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>('a' + r.below(16));
  return b;
}

// Noise with one long run in the middle: only run-length packing gains.
Bytes noise_with_run() {
  Bytes b = random_bytes(3000, 5);
  b.insert(b.begin() + 1500, 2000, 0x00);
  return b;
}

TEST(ChooseMethod, SmallestWinsAndTiesFollowThePreference) {
  constexpr int64_t BIG = INT64_C(3000000000);  // beyond 32 bits signed
  struct Case {
    int64_t l, p, q, c;
    int method;
  } const cases[] = {
      {0, 0, 2, 2, METHOD_STORED},          // an empty file
      {10, 10, 10, 10, METHOD_STORED},      // L = P = Q = C
      {10, 10, 9, 12, METHOD_SQUEEZED},
      {10, 5, 5, 8, METHOD_SQUEEZED},       // P = Q < L, C
      {10, 5, 8, 5, METHOD_CRUNCHED},       // P = C < L, Q
      {10, 8, 5, 5, METHOD_CRUNCHED},       // Q = C < L, P
      {10, 4, 5, 6, METHOD_PACKED},
      {10, 9, 11, 3, METHOD_CRUNCHED},
      {10, 11, 11, 11, METHOD_STORED},
      {10, 10, 11, 11, METHOD_STORED},      // L = P: stored beats packed
      // Forms over 2 GiB (NCR doubles bytes 0x90) must lose, not wrap negative and win.
      {2000000000, BIG, BIG, BIG, METHOD_STORED},
      {2000000000, BIG, 1900000000, BIG, METHOD_SQUEEZED},
      {2000000000, 1900000000, BIG, BIG, METHOD_PACKED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.l << " " << k.p << " " << k.q << " " << k.c);
    EXPECT_EQ(choose_method(k.l, k.p, k.q, k.c), k.method);
  }
}

TEST_F(PackTest, EachMethodWritesItsExactBodyAndNotes) {
  const Bytes text = text_like(20000, 3);
  const Bytes letters = skewed_letters(4000);
  const Bytes noise_run = noise_with_run();
  struct Case {
    const char* what;
    Bytes data;
    int method;
    const char* word;
  } const cases[] = {
      {"empty", {}, METHOD_STORED, "storing, "},
      {"A", {'A'}, METHOD_STORED, "storing, "},
      {"ABB", {'A', 'B', 'B'}, METHOD_STORED, "storing, "},
      {"noise", random_bytes(5000, 1), METHOD_STORED, "storing, "},
      {"noise with a run", noise_run, METHOD_PACKED, "packing, "},
      {"16 letters", letters, METHOD_SQUEEZED, "squeezing, "},
      {"text", text, METHOD_CRUNCHED, "crunching, "},
      {"runs", runs_data(30000, 2), METHOD_CRUNCHED, "crunching, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packed p = pack(c.data);
    EXPECT_EQ(p.method, c.method);
    EXPECT_EQ(p.printed, std::string(" analyzing, ") + c.word + "done.\n");
    EXPECT_EQ(p.header.packed_size, static_cast<int32_t>(p.body.size()));
    EXPECT_EQ(p.header.unpacked_size, static_cast<int32_t>(c.data.size()));
    EXPECT_EQ(p.header.crc, crc_of(c.data));
    EXPECT_STREQ(p.header.name, "FILE.DAT");
    Bytes ncr = ncr_encode(c.data);
    switch (c.method) {
      case METHOD_STORED:
        EXPECT_EQ(p.body, c.data);
        break;
      case METHOD_PACKED:
        EXPECT_EQ(p.body, ncr);
        break;
      case METHOD_CRUNCHED:
        EXPECT_EQ(p.body, crunch_encode(ncr));
        break;
      default:
        EXPECT_LT(p.body.size(), c.data.size());
    }
    EXPECT_EQ(unpack(p), c.data);
    // The work file lives only during the call.
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
  }
}

TEST_F(PackTest, EmptyFileIsAnEmptyStoredEntry) {
  Packed p = pack({});
  EXPECT_EQ(p.method, METHOD_STORED);
  EXPECT_EQ(p.header.packed_size, 0);
  EXPECT_EQ(p.header.unpacked_size, 0);
  EXPECT_EQ(p.header.crc, 0);
  EXPECT_TRUE(p.body.empty());
}

// The squeezed body is the byte encoder's, whether the second pass codes the NCR stream the
// analysis kept or reads the file again; the packed body is the NCR stream either way. Sizes
// of one batch and of several blocks and batches.
TEST_F(PackTest, SqueezedAndPackedBodiesAreTheSameFromMemoryOrFromTheFile) {
  for (size_t n : {size_t{4000}, STREAM_BUFFER_SIZE * 2 + 999}) {
    const Bytes data = skewed_letters(n);
    InStream in;
    open_memory_in(in, data.data(), data.size());
    NcrByteEncoder ncr;
    squeeze_start(squeeze_encoder);
    for (int b; (b = ncr_next_byte(ncr, in)) >= 0;)
      squeeze_count(squeeze_encoder, static_cast<int16_t>(b));
    int32_t predicted = squeeze_plan(squeeze_encoder);
    in_seek(in, 0);
    Bytes body;
    OutStream out;
    open_memory_out(out, body);
    EXPECT_EQ(squeeze_write(squeeze_encoder, in, out), predicted);
    close_out(out);
    Bytes noise_runs;  // packing wins: runs between noise (which holds NCR's marker byte too)
    for (uint32_t k = 0; noise_runs.size() < n; ++k) {
      const Bytes r = random_bytes(3000, k + 1);
      noise_runs.insert(noise_runs.end(), r.begin(), r.end());
      noise_runs.insert(noise_runs.end(), 2000, 0x00);
    }
    for (int64_t bound : {int64_t{0}, NCR_MEMORY_BOUND}) {
      SCOPED_TRACE(std::to_string(n) + " bytes, NCR bound " + std::to_string(bound));
      seam.ncr_memory_bound = bound;
      Packed p = pack(data);
      ASSERT_EQ(p.method, METHOD_SQUEEZED);
      EXPECT_EQ(p.body, body);
      EXPECT_EQ(p.header.packed_size, predicted);
      Packed q = pack(noise_runs);
      ASSERT_EQ(q.method, METHOD_PACKED);
      EXPECT_EQ(q.body, ncr_encode(noise_runs));
      EXPECT_EQ(unpack(q), noise_runs);
    }
  }
}

TEST_F(PackTest, StoreOnlyAndTotalsOnlySkipTheAnalysis) {
  const Bytes text = text_like(5000, 8);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k ? "K" : "S");
    options = Options{};
    (k ? options.totals_only : options.store_only) = true;
    // A file under the work name survives: no work file was created.
    write_file(dir.file("$ZULTEMP.CRN"), "keep");
    Packed p = pack(text);
    EXPECT_EQ(p.method, METHOD_STORED);
    EXPECT_EQ(p.printed, "storing, done.\n");
    EXPECT_EQ(p.body, text);
    EXPECT_EQ(p.header.crc, crc_of(text));
    EXPECT_EQ(p.header.unpacked_size, 5000);
    EXPECT_EQ(read_file(dir.file("$ZULTEMP.CRN")), Bytes({'k', 'e', 'e', 'p'}));
  }
  options.note = false;
  options.store_only = true;
  EXPECT_EQ(pack(text).printed, "");
}

TEST_F(PackTest, NotesOffPrintNothing) {
  options.note = false;
  Packed p = pack(text_like(3000, 1));
  EXPECT_EQ(p.method, METHOD_CRUNCHED);
  EXPECT_EQ(p.printed, "");
}

TEST_F(PackTest, CrunchesTheSameWithoutAWorkFile) {
  const Bytes text = text_like(40000, 4);
  Packed with = pack(text);
  options.temp_dir = dir.file("missing/");
  Packed without = pack(text);
  ASSERT_EQ(with.method, METHOD_CRUNCHED);
  EXPECT_EQ(without.method, METHOD_CRUNCHED);
  EXPECT_EQ(without.printed, " analyzing, crunching, done.\n");  // no message for the file
  EXPECT_EQ(without.header.packed_size, with.header.packed_size);
  EXPECT_EQ(without.header.crc, with.header.crc);
  EXPECT_EQ(without.body, with.body);
}

TEST_F(PackTest, WorkFileNameIsThePrefixWithNothingAdded) {
  // The work file is created (so emptied) and deleted under exactly its name: a file there
  // disappears, one under the name with a separator added does not.
  ::mkdir(dir.file("pre").c_str(), 0700);
  write_file(dir.file("pre$ZULTEMP.CRN"), "old");
  ::chmod(dir.file("pre$ZULTEMP.CRN").c_str(), 0600);  // a stale work file of ours
  write_file(dir.file("pre/$ZULTEMP.CRN"), "other");
  options.temp_dir = dir.file("pre");
  Packed p = pack(text_like(2000, 6));
  EXPECT_EQ(p.method, METHOD_CRUNCHED);
  EXPECT_FALSE(path_exists(dir.file("pre$ZULTEMP.CRN")));
  EXPECT_TRUE(path_exists(dir.file("pre/$ZULTEMP.CRN")));
}

TEST_F(PackTest, WithoutZultempTheWorkFileLiesBesideTheArchive) {
  ::mkdir(dir.file("arc").c_str(), 0700);
  write_file(dir.file("arc/$ZULTEMP.CRN"), "stale");
  ::chmod(dir.file("arc/$ZULTEMP.CRN").c_str(), 0600);
  options.temp_dir_set = false;
  options.temp_dir.clear();
  options.paths.archive_path = dir.file("arc/T.ZUL");
  options.paths.archive_file = options.paths.archive_path;
  Packed p = pack(text_like(2000, 6));
  EXPECT_EQ(p.method, METHOD_CRUNCHED);
  EXPECT_EQ(list_dir(dir.file("arc")), std::vector<std::string>{});
}

TEST_F(PackTest, WorkFileNeverWrittenThroughALink) {
  write_file(dir.file("target"), "precious");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("$ZULTEMP.CRN").c_str()), 0);
  const Bytes text = text_like(20000, 9);
  Packed p = pack(text);
  EXPECT_EQ(p.method, METHOD_CRUNCHED);  // crunched a second time, straight into the archive
  EXPECT_EQ(unpack(p), text);
  EXPECT_EQ(read_file(dir.file("target")), Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

TEST_F(PackTest, AFileUnderTheWorkNameIsPackedWithoutTheWorkFile) {
  // Creating the work file would empty the very file being read, and the clean-up would
  // delete it.
  const std::string name = dir.file("$ZULTEMP.CRN");
  const Bytes text = text_like(20000, 13);
  write_file(name, text);
  InStream in;
  ASSERT_TRUE(open_read(in, name));
  Packed p = pack_stream(in);
  close_in(in);
  EXPECT_EQ(p.method, METHOD_CRUNCHED);
  EXPECT_EQ(p.printed, " analyzing, crunching, done.\n");
  EXPECT_EQ(p.body, crunch_encode(ncr_encode(text)));
  EXPECT_EQ(unpack(p), text);
  EXPECT_EQ(read_file(name), text);
}

// Until the packer has made the work file and locked it (a file there that is not locked yet
// may still be replaced by the packer's next attempt). The kernel's lock table shows it
// without taking the lock, which would send the packer to a private name.
bool flock_held(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string want = ":";
  want += std::to_string(inode);
  want += ' ';
  for (std::string line; std::getline(locks, line);)
    if (line.find("FLOCK") != std::string::npos && line.find(want) != std::string::npos) return true;
  return false;
}

void wait_until_in_use(const std::string& work) {
  for (struct stat st;; ::usleep(1000))
    if (::stat(work.c_str(), &st) == 0 && flock_held(st.st_ino)) return;
}

TEST_F(PackTest, WarnsWhenTheWorkFileCannotBeDeleted) {
  // The file arrives through a pipe, so the work file can be taken away while the packer
  // waits for it; the crunched body still comes whole from the open work file.
  const std::string fifo = dir.file("in");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string work = dir.file("$ZULTEMP.CRN");
  const Bytes text = text_like(30000, 11);
  // The first block goes through memory; the work file appears once it is crunched.
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    size_t done = static_cast<size_t>(::write(fd, text.data(), 1000));
    wait_until_in_use(work);
    ::unlink(work.c_str());
    for (; done < text.size();) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  InStream in;
  bool opened = open_read(in, fifo);
  Packed p;
  if (opened) p = pack_stream(in);
  writer.join();
  ASSERT_TRUE(opened);
  close_in(in);
  EXPECT_EQ(p.method, METHOD_CRUNCHED);
  EXPECT_EQ(p.printed,
            " analyzing, crunching, Cannot delete temporary file " + work + "\ndone.\n");
  EXPECT_EQ(unpack(p), text);

  options.warn = false;  // W hides the warning
  ASSERT_EQ(::mkfifo(dir.file("in2").c_str(), 0600), 0);
  std::thread writer2([&] {
    int fd = ::open(dir.file("in2").c_str(), O_WRONLY);
    ssize_t n = ::write(fd, text.data(), 1000);
    (void)n;
    wait_until_in_use(work);
    ::unlink(work.c_str());
    ::close(fd);
  });
  InStream in2;
  opened = open_read(in2, dir.file("in2"));
  if (opened) p = pack_stream(in2);
  writer2.join();
  ASSERT_TRUE(opened);
  close_in(in2);
  EXPECT_EQ(p.printed, " analyzing, crunching, done.\n");
}

TEST_F(PackTest, EveryFileIsPackedAfresh) {
  // Nothing of one file's measurement may leak into the next.
  const Bytes big = text_like(50000, 12);
  const Bytes small = {'x', 'y'};
  pack(big);
  Packed p = pack(small);
  EXPECT_EQ(p.method, METHOD_STORED);
  EXPECT_EQ(p.header.crc, crc_of(small));
  EXPECT_EQ(p.header.unpacked_size, 2);
  Packed q = pack(big);
  EXPECT_EQ(unpack(q), big);
}

// Text whose crunching meets the string in slot 4095 followed by 0xFF (the pair whose index
// key takes all 32 bits), while strings are added and once the table is full: crunching
// wins, with the work file and without, and the body is the stream the table defines.
TEST_F(PackTest, LastSlotPairCrunchesAsTheTableDefines) {
  for (bool early : {true, false}) {
    SCOPED_TRACE(early ? "added and met again" : "met in the full table");
    const Bytes text = last_slot_pair_input(mid_square_hash, early, 51, PairFiller::PLAIN_TEXT);
    options.temp_dir = dir.path + "/";
    Packed with = pack(text);
    options.temp_dir = dir.file("missing/");
    Packed without = pack(text);
    ASSERT_EQ(with.method, METHOD_CRUNCHED);
    EXPECT_EQ(with.body, crunch_by_table(ncr_encode(text)));
    EXPECT_EQ(unpack(with), text);
    EXPECT_EQ(without.method, METHOD_CRUNCHED);
    EXPECT_EQ(without.body, with.body);
  }
}

struct MachineFile {
  std::string path;
  uintmax_t size;
};

// Regular files under `dir`, depth first in name order, none larger than `largest`, until
// `count` are found; symbolic links and what cannot be read are passed over.
void machine_files(const std::filesystem::path& dir, uintmax_t largest, size_t count,
                   std::vector<MachineFile>& found) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end());
  for (const fs::directory_entry& e : entries) {
    if (found.size() >= count) return;
    if (e.is_symlink(ec)) continue;
    if (e.is_directory(ec)) {
      machine_files(e.path(), largest, count, found);
    } else if (e.is_regular_file(ec)) {
      const uintmax_t size = e.file_size(ec);
      if (!ec && size <= largest) found.push_back({e.path().string(), size});
    }
  }
}

// Files of this machine through the whole pipeline, work file and all: each entry must
// unpack to its file with a matching checksum, and a crunched body must be the stream the
// string table defines. Programs and libraries reach string-table states that generated
// data seldom does (a string in slot 4095 followed by the byte 0xFF once gave some of them
// a crunched body that did not decode).
TEST_F(PackTest, FilesOfThisMachineUnpackToThemselves) {
  options.note = false;
  options.warn = false;
  constexpr uintmax_t LARGEST = 4 << 20;
  // The headers evenly over the tree, about 32 MiB of them (all of them take some seconds
  // more, mostly in the string table's additions), and the first 300 files under /usr/lib:
  // programs, libraries, debugging data.
  constexpr uintmax_t HEADER_BYTES = uintmax_t{32} << 20;
  std::vector<MachineFile> headers, files;
  machine_files("/usr/include", LARGEST, SIZE_MAX, headers);
  uintmax_t total = 0;
  for (const MachineFile& f : headers) total += f.size;
  const size_t step = static_cast<size_t>(total / HEADER_BYTES + 1);
  for (size_t i = 0; i < headers.size(); i += step) files.push_back(headers[i]);
  const size_t header_count = files.size();
  std::vector<MachineFile> lib;
  machine_files("/usr/lib", LARGEST, 300, lib);
  files.insert(files.end(), lib.begin(), lib.end());
  if (files.empty()) GTEST_SKIP() << "no files under /usr/include or /usr/lib";
  std::vector<std::string> bad;
  size_t packed = 0;
  for (const MachineFile& f : files) {
    const std::string& name = f.path;
    InStream in;
    if (!open_read(in, name)) continue;  // unreadable here
    Packed p;
    OutStream out;
    open_memory_out(out, p.body);
    std::strcpy(p.header.name, "FILE.DAT");
    const PackResult r = pack_file(*packer, in, out, pack_settings(nullptr, nullptr));
    close_out(out);
    close_in(in);
    apply_pack_result(p.header, r);
    p.method = r.method;
    const Bytes data = read_file(name);
    ++packed;
    InStream back;
    open_memory_in(back, p.body.data(), p.body.size());
    Bytes unpacked;
    OutStream sink;
    open_memory_out(sink, unpacked);
    const bool crc_ok = unpack_entry(*unpacker, back, &sink, p.header) == 0;
    close_out(sink);
    const char* fault = nullptr;
    if (p.header.packed_size != static_cast<int32_t>(p.body.size()))
      fault = "packed_size is not the body's length";
    else if (!crc_ok)
      fault = "fails its checksum";
    else if (unpacked != data || p.header.unpacked_size != static_cast<int32_t>(data.size()))
      fault = "unpacks to other bytes";
    else if (p.method == METHOD_CRUNCHED && p.body != crunch_by_table(ncr_encode(data)))
      fault = "crunched unlike the table's own lookup";
    if (fault) bad.push_back(name + " (method " + std::to_string(p.method) + "): " + fault);
  }
  EXPECT_GT(packed, 0u);
  EXPECT_EQ(bad, std::vector<std::string>{})
      << packed << " files packed, " << header_count << " headers among them";
}

}  // namespace
