// An archive that cannot be read: a read error part way through it ends every command with
// "Cannot read archive: %s" before anything more is written or installed, never as the end
// of the archive; and a read of the read-ahead or of a large body's pieces that fails or
// comes up short is done again in order by the command, which then gives what it gives
// without the fault. The bad spot is made by a small preloaded library
// (tests/cli/read_fault/): every read of one byte of the archive fails, or only the first.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

constexpr size_t BODY = 300000;
constexpr int64_t ENTRY = 2 + 27 + BODY;  // marker, method, header, body
const char* const NAMES[] = {"E1.BIN", "E2.BIN", "E3.BAT", "E4.BIN", "E5.BIN"};
constexpr int COUNT = 5;

int64_t entry_at(int k) { return k * ENTRY; }  // k from 0
int64_t body_at(int k) { return entry_at(k) + 29; }

Bytes body_of(int k) {
  Bytes b(BODY);
  for (size_t i = 0; i < BODY; ++i) b[i] = static_cast<uint8_t>(i * 31 + k * 7 + (i >> 9));
  // The third is a batch file that leaves a mark when it runs.
  if (k == 2) {
    const std::string script = "touch RAN\nexit 0\n";
    std::copy(script.begin(), script.end(), b.begin());
  }
  return b;
}

// Five stored entries of BODY bytes, each 300,029 bytes long in the archive.
Bytes five_entries() {
  std::vector<EntrySpec> entries;
  for (int k = 0; k < COUNT; ++k) {
    EntrySpec e;
    e.name = NAMES[k];
    e.body = body_of(k);
    entries.push_back(e);
  }
  return archive_bytes(entries);
}

// The settings that put the bad spot at `at` of A.ZUL, for `calls` ("" for every kind).
std::vector<std::string> fault_at(int64_t at, const std::string& calls, bool once, bool zero,
                                  const char* threads) {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + ZUL_READ_FAULT,
                                  "ZUL_FAULT_FILE=/A.ZUL", "ZUL_FAULT_AT=" + std::to_string(at),
                                  std::string("ZULTHREADS=") + threads};
  if (!calls.empty()) env.push_back("ZUL_FAULT_CALLS=" + calls);
  if (once) env.push_back("ZUL_FAULT_ONCE=1");
  if (zero) env.push_back("ZUL_FAULT_ZERO=1");
  // Under AddressSanitizer the library stands before the sanitizer's runtime, which it
  // allows when told.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
  return env;
}

void expect_ended_unreadable(const RunResult& r, const std::string& what) {
  EXPECT_EQ(r.exit_code, 255) << what << "\n" << r.out << r.err;
  const std::string fatal = "\nABORT:- Cannot read archive: A.ZUL\n";
  EXPECT_TRUE(r.err.size() >= fatal.size() && r.err.substr(r.err.size() - fatal.size()) == fatal)
      << what << ": " << r.err;
  EXPECT_EQ(r.out.find("errors detected"), std::string::npos) << what << ": " << r.out;
}

// Every command, at 1 and 15 threads, with a bad spot in a body (for those that read the
// bodies), in a header and in the end marker: the fatal end, the archive as it was, the
// directory as it was but for the entries extracted whole before the bad spot; a rewrite
// leaves no new archive, a move keeps its file, and run runs nothing.
TEST(ArchiveReadCli, EveryCommandEndsAtAReadError) {
  struct Spot {
    const char* what;
    int64_t at;
    int whole_before;  // entries that lie wholly before it
  };
  const Spot spots[] = {{"a body", body_at(2) + 1000, 2},
                        {"a header", entry_at(3) + 5, 3},
                        {"the end marker", entry_at(COUNT), COUNT}};
  struct Command {
    std::vector<std::string> args;
    bool reads_bodies;
    bool extracts;
  };
  const Command commands[] = {
      {{"t", "A"}, true, false},          {{"xw", "A"}, true, true},
      {{"ew", "A"}, true, true},          {{"p", "A"}, true, false},
      {{"l", "A"}, false, false},         {{"v", "A"}, false, false},
      {{"r", "A", "E3.BAT"}, true, false}, {{"c", "A"}, true, false},
      {{"d", "A", "E1.BIN"}, true, false}, {{"a", "A", "NEW.TXT"}, true, false},
      {{"m", "A", "NEW.TXT"}, true, false}, {{"u", "A", "NEW.TXT"}, true, false},
      {{"f", "A", "E1.BIN"}, true, false},
  };
  const Bytes archive = five_entries();
  TempDir root;
  for (const Spot& spot : spots) {
    for (const Command& c : commands) {
      if (!c.reads_bodies && spot.at < entry_at(3)) continue;  // list passes bodies over
      for (const char* threads : {"1", "15"}) {
        const std::string what = c.args[0] + " with a bad spot in " + spot.what + " at " +
                                 threads + " threads";
        const std::string dir = root.file("run");
        std::filesystem::remove_all(dir);
        ::mkdir(dir.c_str(), 0755);
        write_file(dir + "/A.ZUL", archive);
        write_file(dir + "/NEW.TXT", "a new file\n");
        write_file(dir + "/E1.BIN", "older than its entry\n");
        set_mtime(dir + "/E1.BIN", 2030, 1, 1, 0, 0, 0);  // newer: freshened
        std::vector<std::string> env = fault_at(spot.at, "", false, false, threads);
        env.push_back("COMSPEC=/bin/sh");
        const RunResult r = run_zul(dir, c.args, "", env);
        expect_ended_unreadable(r, what);
        EXPECT_EQ(read_file(dir + "/A.ZUL"), archive) << what;
        EXPECT_EQ(text_of(dir + "/NEW.TXT"), "a new file\n") << what;
        std::vector<std::string> left = {"A.ZUL", "E1.BIN", "NEW.TXT"};
        if (c.extracts) {
          for (int k = 0; k < spot.whole_before; ++k) {
            if (k > 0) left.push_back(NAMES[k]);
            EXPECT_EQ(read_file(dir + "/" + NAMES[k]), body_of(k)) << what << ": " << NAMES[k];
          }
        } else {
          EXPECT_EQ(text_of(dir + "/E1.BIN"), "older than its entry\n") << what;
        }
        // Run ran the batch file only where it was read whole.
        if (c.args[0] == "r" && spot.whole_before > 2) left.push_back("RAN");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(list_dir(dir), left) << what;
        if (c.args[0] == "p") {
          // The entries before the bad spot, each with its form feed, then at most the bytes
          // of the entry it lies in that were read before it, and no form feed.
          std::string whole;
          for (int k = 0; k < spot.whole_before; ++k) {
            const Bytes b = body_of(k);
            whole.append(b.begin(), b.end());
            whole += '\f';
          }
          ASSERT_GE(r.out.size(), whole.size()) << what;
          EXPECT_TRUE(r.out.compare(0, whole.size(), whole) == 0) << what;
          const std::string rest = r.out.substr(whole.size());
          if (spot.whole_before < COUNT) {
            const Bytes next = body_of(spot.whole_before);
            EXPECT_LT(rest.size(), next.size()) << what;
            EXPECT_TRUE(rest == std::string(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(rest.size())))
                << what;
          } else {
            EXPECT_EQ(rest, "") << what;
          }
        }
      }
    }
  }
}

// Runs `args` in a fresh root/run holding A.ZUL (`archive`), with `env`; the run and the
// files it left (A.ZUL itself left out).
struct Outcome {
  RunResult run;
  std::vector<std::pair<std::string, Bytes>> files;
};
Outcome run_in_fresh_dir(const TempDir& root, const Bytes& archive,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  const std::string dir = root.file("run");
  std::filesystem::remove_all(dir);
  ::mkdir(dir.c_str(), 0755);
  write_file(dir + "/A.ZUL", archive);
  Outcome o;
  o.run = run_zul(dir, args, "", env);
  for (const std::string& n : list_dir(dir))
    if (n != "A.ZUL") o.files.emplace_back(n, read_file(dir + "/" + n));
  return o;
}

void expect_same_outcome(const Outcome& clean, const Outcome& faulted, const std::string& what) {
  EXPECT_EQ(faulted.run.exit_code, clean.run.exit_code) << what << "\n" << faulted.run.err;
  EXPECT_EQ(faulted.run.out, clean.run.out) << what;
  EXPECT_EQ(faulted.run.err, clean.run.err) << what;
  EXPECT_EQ(faulted.files.size(), clean.files.size()) << what;
  for (size_t i = 0; i < clean.files.size() && i < faulted.files.size(); ++i) {
    EXPECT_EQ(faulted.files[i].first, clean.files[i].first) << what;
    EXPECT_TRUE(faulted.files[i].second == clean.files[i].second)
        << what << ": " << clean.files[i].first << " differs";
  }
}

// One read of the read-ahead that fails, or that comes up short as at the end of the file,
// anywhere in the archive: the command reads that stretch again itself, in order, so that
// nothing is cut short, no place in the walk is lost and no name is made of stray bytes.
TEST(ArchiveReadCli, AFailedReadOfTheReadAheadIsReadAgain) {
  const Bytes archive = five_entries();
  TempDir root;
  const int64_t spots[] = {body_at(1) + 150000, entry_at(2) + 3, body_at(3) + 299999,
                           entry_at(4) + 20, entry_at(COUNT)};
  for (const char* command : {"xw", "t"}) {
    const Outcome clean = run_in_fresh_dir(root, archive, {command, "A"}, {"ZULTHREADS=15"});
    ASSERT_EQ(clean.run.exit_code, 0) << clean.run.out << clean.run.err;
    for (int64_t at : spots) {
      for (bool zero : {false, true}) {
        const std::string what = std::string(command) + (zero ? ", a read short at " : ", a read failed at ") +
                                 std::to_string(at);
        expect_same_outcome(
            clean, run_in_fresh_dir(root, archive, {command, "A"}, fault_at(at, "pread", true, zero, "15")),
            what);
      }
    }
  }
}

// A packed body large enough to be decoded in pieces, each piece read by its job: a piece
// whose read fails once is read again, in order, and the file comes out whole; a bad spot
// that stays ends the run with nothing of the file left, at every thread count.
TEST(ArchiveReadCli, APieceOfALargeBodyThatFailsIsReadAgain) {
  constexpr size_t SIZE = 9u << 20;  // past the size from which pieces are decoded apart
  Bytes data(SIZE);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
    if (b == 0x90) b = 0x91;  // no run marker: the packed bytes are the file's own
  }
  EntrySpec packed;
  packed.name = "P.BIN";
  packed.method = 3;
  packed.body = data;
  packed.crc = crc_of(data);
  EntrySpec after;
  after.name = "Q.BIN";
  after.body = Bytes(1000, 7);
  const Bytes archive = archive_bytes({packed, after});
  TempDir root;
  const int64_t spot = 29 + (4u << 20) + 12345;
  const Outcome once = run_in_fresh_dir(root, archive, {"xw", "A"}, fault_at(spot, "pread", true, false, "15"));
  EXPECT_EQ(once.run.exit_code, 0) << once.run.out << once.run.err;
  ASSERT_EQ(once.files.size(), 2u) << once.run.out;
  EXPECT_TRUE(once.files[0].second == data) << "P.BIN differs";
  EXPECT_EQ(once.files[1].second, after.body);
  for (const char* threads : {"1", "15"}) {
    const Outcome bad = run_in_fresh_dir(root, archive, {"xw", "A"}, fault_at(spot, "", false, false, threads));
    expect_ended_unreadable(bad.run, std::string("a bad spot at ") + threads + " threads");
    EXPECT_TRUE(bad.files.empty()) << bad.files.size() << " files left";
  }
}

// A kernel copy of a kept entry that fails is done again by reading and writing: a failure
// of the copy alone is neither a full disk nor an unreadable archive.
TEST(ArchiveReadCli, AFailedKernelCopyIsCopiedAgain) {
  const Bytes archive = five_entries();
  TempDir root;
  for (const char* threads : {"1", "15"}) {
    const Outcome o = run_in_fresh_dir(root, archive, {"d", "A", "E1.BIN"},
                                       fault_at(body_at(2) + 290000, "copy", false, false, threads));
    EXPECT_EQ(o.run.exit_code, 0) << o.run.out << o.run.err;
    EXPECT_EQ(o.run.out, "Deleting file: E1.BIN\n");
    const Bytes left = read_file(root.file("run/A.ZUL"));
    const Bytes want(archive.begin() + ENTRY, archive.end());
    EXPECT_TRUE(left == want) << "the archive after the delete differs";
  }
}

// An entry that cannot be read never replaces the file at its name: the file stays whole,
// the new bytes go, and the run ends.
TEST(ArchiveReadCli, AnEntryThatCannotBeReadLeavesTheFileAtItsName) {
  const Bytes archive = five_entries();
  TempDir root;
  for (const char* threads : {"1", "15"}) {
    const std::string dir = root.file("run");
    std::filesystem::remove_all(dir);
    ::mkdir(dir.c_str(), 0755);
    write_file(dir + "/A.ZUL", archive);
    write_file(dir + "/E3.BAT", "the file that stood here\n");
    const RunResult r = run_zul(dir, {"x", "A", "E3.BAT"}, "y\n", fault_at(body_at(2) + 1000, "", false, false, threads));
    expect_ended_unreadable(r, std::string("at ") + threads + " threads");
    EXPECT_EQ(r.out, "Extracting file: E3.BAT\nWARNING: File E3.BAT already exists!  Overwrite it (y/n)? "
                     "E3.BAT not extracted.\n");
    EXPECT_EQ(text_of(dir + "/E3.BAT"), "the file that stood here\n");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"A.ZUL", "E3.BAT"}));
  }
}

}  // namespace
