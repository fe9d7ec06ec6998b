// Testing, extracting and printing with several threads give exactly what one thread gives:
// standard output, the error stream, the exit code and the files left, on sets like the
// corpus, on many damaged archives, and under faults (a file that cannot be created, a full
// disk, a stop by a signal, overwrite questions answered from standard input).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/unpack.h"
#include "commands/unpack_ahead.h"
#include "support/codec_data.h"
#include "support/archive_order.h"
#include "support/test_util.h"

namespace {

const char* const THREAD_COUNTS[] = {"1", "2", "15"};

// What a run left: its output, its code and every file of a directory with its stamp.
struct Seen {
  RunResult run;
  std::map<std::string, std::pair<Bytes, time_t>> files;
};

std::map<std::string, std::pair<Bytes, time_t>> files_of(const std::string& dir) {
  std::map<std::string, std::pair<Bytes, time_t>> files;
  for (const std::string& n : list_dir(dir)) {
    const std::string p = dir + "/" + n;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      files[n + "/"] = {};
    else
      files[n] = {read_file(p), st.st_mtime};
  }
  return files;
}

void expect_same(const Seen& one, const Seen& other, const std::string& what) {
  EXPECT_EQ(other.run.exit_code, one.run.exit_code) << what;
  EXPECT_EQ(other.run.out, one.run.out) << what;
  EXPECT_EQ(other.run.err, one.run.err) << what;
  std::vector<std::string> names, other_names;
  for (const auto& f : one.files) names.push_back(f.first);
  for (const auto& f : other.files) other_names.push_back(f.first);
  EXPECT_EQ(other_names, names) << what;
  for (const auto& [name, file] : one.files) {
    auto it = other.files.find(name);
    if (it != other.files.end() && it->second != file)
      ADD_FAILURE() << what << ": " << name << " differs (" << file.first.size() << " and "
                    << it->second.first.size() << " bytes, stamps " << file.second << " and "
                    << it->second.second << ")";
  }
}

// Runs `args` with each thread count in a fresh directory beside the archive (root/run),
// made by `prepare`, and expects every run to match the one-thread run. Returns that run.
Seen expect_same_for_thread_counts(const TempDir& root, const std::vector<std::string>& args,
                                   const std::string& input = "",
                                   const std::function<void(const std::string&)>& prepare = nullptr,
                                   const std::string& what = "") {
  Seen first;
  for (const char* threads : THREAD_COUNTS) {
    const std::string dir = root.file("run");
    std::filesystem::remove_all(dir);
    ::mkdir(dir.c_str(), 0755);
    if (prepare) prepare(dir);
    Seen s;
    s.run = run_zul(dir, args, input, {std::string("ZULTHREADS=") + threads});
    s.files = files_of(dir);
    if (threads == THREAD_COUNTS[0])
      first = s;
    else
      expect_same(first, s, what + " " + args[0] + " with " + threads + " threads");
  }
  return first;
}

// Convert rewrites its archive: every run converts a fresh copy of `archive`, as "C.ZUL" in
// its own directory; `args` name it so. The copy has one stamp in every run, so that a run
// that leaves it as it was leaves the same file.
Seen expect_same_converts(const TempDir& root, const Bytes& archive, const std::vector<std::string>& args,
                          const std::string& what = "") {
  return expect_same_for_thread_counts(
      root, args, "",
      [&](const std::string& dir) {
        write_file(dir + "/C.ZUL", archive);
        set_mtime(dir + "/C.ZUL", 2001, 2, 3, 4, 5, 6);
      },
      what);
}

// A set like the corpus in root/src: many small text files, binaries (generated), runs,
// random bytes, one file of a few MiB and one larger than what is read ahead.
void make_corpus_like(const std::string& src, size_t big) {
  ::mkdir(src.c_str(), 0755);
  char name[32];
  const int texts = UNDER_THREAD_SANITIZER ? 80 : 300;  // zul runs some 30 times slower there
  for (int i = 0; i < texts; ++i) {
    std::snprintf(name, sizeof name, "/T%04d.H", i);
    write_file(src + name, text_like(200 + (i * 7919) % 20000, static_cast<uint32_t>(i + 1)));
  }
  TestRng r(400);
  for (int i = 0; i < 10; ++i) {
    std::snprintf(name, sizeof name, "/B%04d.BIN", i);
    write_file(src + name, binary_like(16384 + r.below(400000 - 16384), static_cast<uint32_t>(100 + i)));
  }
  write_file(src + "/RUNS.DAT", runs_data(600000, 5));
  write_file(src + "/RANDOM.DAT", random_bytes(300000, 6));
  write_file(src + "/EMPTY.TXT", Bytes{});
  write_file(src + "/MIDDLE.TXT", text_like(UNDER_THREAD_SANITIZER ? 1 << 20 : 4 << 20, 7));
  write_file(src + "/ZBIG.DAT", random_bytes(big, 8));  // stored: too large to read ahead
}

struct CorpusCli : testing::Test {
  static TempDir* root;
  static void SetUpTestSuite() {
    root = new TempDir;
    make_corpus_like(root->file("src"), (17u << 20) + 12345);
    RunResult r = run_zul(root->path, {"an", "A.ZUL", "src/*.*"}, "", {"ZULTHREADS=1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
};
TempDir* CorpusCli::root = nullptr;

TEST_F(CorpusCli, EveryCommandGivesWhatOneThreadGives) {
  for (const char* cmd : {"t", "x", "e", "p", "v", "xn"}) expect_same_for_thread_counts(*root, {cmd, "../A.ZUL"});
  // Convert: small entries in memory, ZBIG.DAT through the work file, between them.
  const Bytes archive = read_file(root->file("A.ZUL"));
  Seen c = expect_same_converts(*root, archive, {"c", "C.ZUL"});
  EXPECT_EQ(c.run.exit_code, 0) << c.run.out;
  expect_same_converts(*root, archive, {"c", "C.ZUL", "T00*.*", "ZBIG.DAT", "*.BIN", "NONE.C"});
  // Selection by patterns, and a pattern that selects nothing.
  expect_same_for_thread_counts(*root, {"x", "../A.ZUL", "T01*.*", "*.BIN", "NONE.C"});
  // What was extracted is what was archived.
  Seen x = expect_same_for_thread_counts(*root, {"xn", "../A.ZUL"});
  for (const std::string& n : list_dir(root->file("src")))
    EXPECT_TRUE(x.files[n].first == read_file(root->file("src/" + n))) << n;
}

TEST_F(CorpusCli, AFileThatCannotBeCreatedInTheMiddle) {
  // A directory stands where an entry in the middle would go, and another near the end.
  expect_same_for_thread_counts(*root, {"x", "../A.ZUL"}, "", [](const std::string& dir) {
    ::mkdir((dir + "/T0050.H").c_str(), 0755);
    ::mkdir((dir + "/RUNS.DAT").c_str(), 0755);
  });
}

TEST_F(CorpusCli, OverwriteQuestionsAnsweredFromStandardInput) {
  // Several existing files; the answers yes, no, a line that asks again, and the end of
  // standard input (no) for the last.
  Seen s = expect_same_for_thread_counts(
      *root, {"x", "../A.ZUL"}, "y\nn\nmaybe\n\nyes\n", [](const std::string& dir) {
        for (const char* n : {"B0001.BIN", "T0002.H", "T0010.H", "T0079.H", "ZBIG.DAT"}) {
          write_file(dir + "/" + n, std::string("old ") + n);
          set_mtime(dir + "/" + n, 2001, 2, 3, 4, 5, 6);  // the same in every run
        }
      });
  EXPECT_NE(s.run.out.find("T0002.H not extracted."), std::string::npos) << s.run.out;
  EXPECT_TRUE(s.files["T0010.H"].first == read_file(root->file("src/T0010.H")));
  EXPECT_EQ(text_of(root->file("run/T0079.H")), "old T0079.H");
}

// A small tmpfs that fills up during extraction (root only).
struct SmallFileSystem {
  TempDir base;
  std::string path;
  bool mounted = false;
  explicit SmallFileSystem(const char* size) {
    path = base.file("fs");
    ::mkdir(path.c_str(), 0755);
    std::string cmd = std::string("mount -t tmpfs -o size=") + size + " tmpfs '" + path +
                      "' 2>/dev/null";
    mounted = ::geteuid() == 0 && std::system(cmd.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) std::system(("umount '" + path + "' 2>/dev/null").c_str());
  }
};

TEST_F(CorpusCli, FullDiskDuringExtraction) {
  SmallFileSystem fs("3m");
  if (!fs.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  Seen first;
  for (const char* threads : THREAD_COUNTS) {
    std::filesystem::remove_all(fs.path + "/out");
    ::mkdir((fs.path + "/out").c_str(), 0755);
    Seen s;
    s.run = run_zul(fs.path + "/out", {"x", root->file("A.ZUL")}, "", {std::string("ZULTHREADS=") + threads});
    s.files = files_of(fs.path + "/out");
    EXPECT_EQ(s.run.exit_code, 255);
    EXPECT_EQ(s.run.err, "\nABORT:- Write fail (disk full?)\n");
    for (const auto& [n, f] : s.files) EXPECT_NE(n.rfind(".zul-", 0), 0u) << "left behind: " << n;
    if (threads == THREAD_COUNTS[0])
      first = s;
    else
      expect_same(first, s, std::string("a full disk with ") + threads + " threads");
  }
}

// Stopped by SIGINT while it extracts a large entry, with workers running: no temporary file
// stays, the entries before stand complete, and zul ends with 128 + 2.
TEST_F(CorpusCli, InterruptedExtractionLeavesNoTemporaryFile) {
  for (const char* threads : {"15", "2"}) {
    TempDir out;
    ::setenv("ZULTHREADS", threads, 1);
    TerminalRun run;
    const bool started = start_on_terminal(out.path, {"x", root->file("A.ZUL")}, run);
    ::unsetenv("ZULTHREADS");
    if (!started) GTEST_SKIP() << "no pseudo-terminals here";
    std::string seen;
    // Notes are flushed as they are printed on a terminal: this one comes before the entry's
    // 17 MiB are written, and the archive's last entry.
    const bool got = read_terminal_until(run.master, seen, "Extracting file: ZBIG.DAT");
    ::kill(run.pid, SIGINT);
    const int status = finish_terminal_run(run);
    ASSERT_TRUE(got) << seen;
    // On a loaded machine the signal can come after the last entry is written: then zul has
    // ended by itself and every file must be whole.
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(finished || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT)) << status;
    for (const std::string& n : list_dir(out.path)) {
      EXPECT_NE(n.rfind(".zul-", 0), 0u) << "left behind: " << n;
      if (n != "ZBIG.DAT" || finished) {
        EXPECT_TRUE(read_file(out.file(n)) == read_file(root->file("src/" + n))) << n;
      }
    }
  }
}

// Damaged archives, generated: entries of every method, sound and damaged (checksums,
// headers, bodies cut short, runs at the start of an entry, squeeze trees pointing past
// their count, unknown methods, stray bytes), each tested, extracted and printed with 1, 2
// and 15 threads.
struct Damage {
  TestRng r;
  explicit Damage(uint32_t seed) : r(seed) {}

  Bytes data() {
    const size_t n = r.below(4) == 0 ? r.below(8) : r.below(20000);
    switch (r.below(3)) {
      case 0: return text_like(n, r.next());
      case 1: return runs_data(n, r.next());
      default: return random_bytes(n, r.next());
    }
  }

  EntrySpec entry(int k) {
    EntrySpec e;
    char name[16];
    std::snprintf(name, sizeof name, "E%03d.DAT", k);
    e.name = name;
    const Bytes d = data();
    e.crc = crc_of(d);
    e.unpacked_size = static_cast<int32_t>(d.size());
    Bytes ncr = ncr_encode(d);
    if (r.below(6) == 0) {  // a run first: it repeats the last literal of the entry before
      Bytes run = hex(r.below(2) ? "90 06" : "90 00 90 04");
      ncr.insert(ncr.begin(), run.begin(), run.end());
      e.crc = static_cast<int>(r.next() & 0xFFFF);  // unknown: it depends on that literal
    }
    switch (r.below(7)) {
      case 0: e.method = 2, e.body = d; break;
      case 1: e.method = 3, e.body = ncr; break;
      case 2:
      case 3: {
        e.method = 4;
        e.body = squeeze_for_test(ncr);
        const int n = e.body[0] | e.body[1] << 8;
        if (n > 0 && r.below(3) == 0) {  // a child past the count: nodes of earlier entries
          const size_t w = 2 + 2 * r.below(2 * static_cast<uint32_t>(n));
          const int child = n + static_cast<int>(r.below(static_cast<uint32_t>(257 - n)));
          e.body[w] = static_cast<uint8_t>(child);
          e.body[w + 1] = static_cast<uint8_t>(child >> 8);
        }
        break;
      }
      case 4: e.method = 5, e.body = crunch_encode(d); break;
      default: e.method = 6, e.body = crunch_encode(ncr); break;
    }
    switch (r.below(10)) {
      case 0: e.crc ^= 0x1234; break;  // a bad checksum
      case 1:
        if (!e.body.empty()) e.body[r.below(static_cast<uint32_t>(e.body.size()))] ^= 0x5A;
        break;
      case 2: e.packed_size = static_cast<int64_t>(e.body.size()) + r.below(40) - 20; break;
      default: break;
    }
    return e;
  }

  // For T only: methods the other commands refuse, and stray bytes.
  Bytes archive(bool for_test) {
    Bytes a;
    const int n = 3 + static_cast<int>(r.below(25));
    for (int k = 0; k < n; ++k) {
      EntrySpec e = entry(k);
      if (for_test && r.below(15) == 0) e.method = 8 + static_cast<int>(r.below(200));
      Bytes one = entry_bytes(e);
      if (r.below(15) == 0) one[0] = 0x1B;  // a damaged header: the marker is gone
      if (r.below(20) == 0) one.insert(one.begin(), 3, 0x55);  // stray bytes before
      a.insert(a.end(), one.begin(), one.end());
    }
    if (r.below(4) == 0)
      a.resize(r.below(static_cast<uint32_t>(a.size())));  // the archive cut short
    else
      a.insert(a.end(), {0x1A, 0x00});
    return a;
  }
};

TEST(ParallelUnpackCli, DamagedArchivesGiveWhatOneThreadGives) {
  const int archives = UNDER_THREAD_SANITIZER ? 8 : 40;
  int left_unchanged = 0;  // conversions that kept a damaged entry
  for (int i = 0; i < archives; ++i) {
    Damage g(1000 + static_cast<uint32_t>(i));
    TempDir root;
    const std::string what = "archive " + std::to_string(i);
    write_file(root.file("T.ZUL"), g.archive(true));
    expect_same_for_thread_counts(root, {"t", "../T.ZUL"}, "", nullptr, what);
    write_file(root.file("X.ZUL"), g.archive(false));
    expect_same_for_thread_counts(root, {"xw", "../X.ZUL"}, "", nullptr, what);
    expect_same_for_thread_counts(root, {"p", "../X.ZUL"}, "", nullptr, what);
    expect_same_for_thread_counts(root, {"t", "../X.ZUL"}, "", nullptr, what);
    const Bytes x = read_file(root.file("X.ZUL"));
    Seen c = expect_same_converts(root, x, {"c", "C.ZUL"}, what);
    if (c.run.out.find("left unchanged.\n") != std::string::npos) {
      ++left_unchanged;
      EXPECT_NE(c.run.exit_code, 0) << what;
    }
    expect_same_converts(root, x, {"cs", "C.ZUL", "E00?.*", "E01*.*"}, what);
  }
  EXPECT_GT(left_unchanged, 0);
}

// The code bits of `symbols`, each 0 (code 0) or 1 (code 10), then the end (11), from bit 0
// of each byte up: the codes of the two hand-made trees below.
Bytes three_symbol_codes(const std::vector<int>& symbols) {
  Bytes out;
  int bits = 0;
  auto put = [&](int bit) {
    if (bits % 8 == 0) out.push_back(0);
    out.back() |= static_cast<uint8_t>(bit << (bits % 8));
    ++bits;
  };
  for (int s : symbols) {
    if (s) put(1);
    put(0);
  }
  put(1);
  put(1);
  return out;
}

// Entries that use what the entries before left: packed entries that start with a run (of
// the last literal of the entry before), and squeezed entries whose tree leads into node 1
// as the tree before wrote it: that tree is (B, node 1), node 1 = (C, end); this one
// (A, node 1). Between such pairs come squeezed text entries, whose trees write node 1 too.
// The checksums are those of unpacking in archive order (worked out here by the one-thread
// decoder), so every entry is sound in that order only.
TEST(ParallelUnpackCli, CarriedStateAcrossEntries) {
  std::vector<EntrySpec> entries;
  TestRng r(31);
  for (int k = 0; k < 100; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "C%03d.DAT", k);
    EntrySpec e{.name = name, .body = {}};
    std::vector<int> symbols(r.below(3000));
    for (int& s : symbols) s = r.below(3) == 0;
    switch (k % 4) {
      case 0:
        e.method = 3;
        e.body = hex("90 06");
        for (uint8_t b : ncr_encode(text_like(2000 + r.below(6000), r.next()))) e.body.push_back(b);
        break;
      case 1: e.method = 4, e.body = hex("02 00 BD FF 01 00 BC FF FF FE"); break;
      case 2: e.method = 4, e.body = hex("01 00 BE FF 01 00"); break;
      default: e.method = 4, e.body = squeeze_for_test(ncr_encode(text_like(2000 + r.below(6000), r.next()))); break;
    }
    if (k % 4 == 1 || k % 4 == 2)
      for (uint8_t b : three_symbol_codes(symbols)) e.body.push_back(b);
    entries.push_back(e);
  }
  ASSERT_EQ(checksum_in_archive_order(entries), "");  // every decoder stops at its body's end
  TempDir root;
  write_file(root.file("C.ZUL"), archive_bytes(entries));
  Seen t = expect_same_for_thread_counts(root, {"t", "../C.ZUL"});
  EXPECT_EQ(t.run.out.find("fails"), std::string::npos) << t.run.out;
  EXPECT_NE(t.run.out.find("No errors detected"), std::string::npos) << t.run.out;
  expect_same_for_thread_counts(root, {"x", "../C.ZUL"});
  expect_same_for_thread_counts(root, {"p", "../C.ZUL"});
  // Selection changes which entries come before: what they carry changes with it.
  expect_same_for_thread_counts(root, {"x", "../C.ZUL", "C00*.*", "C01?.DAT", "C05*.*"});
  // Convert redoes in order each entry whose worker used what it could not know: every entry
  // is converted, none left unchanged.
  const Bytes archive = read_file(root.file("C.ZUL"));
  Seen c = expect_same_converts(root, archive, {"c", "C.ZUL"});
  EXPECT_EQ(c.run.exit_code, 0) << c.run.out;
  EXPECT_EQ(c.run.out.find("left unchanged"), std::string::npos) << c.run.out;
  expect_same_converts(root, archive, {"c", "C.ZUL", "C00*.*", "C01?.DAT", "C05*.*"});
}

// An entry too large to read ahead, squeezed: its code bytes are decoded in pieces on the
// workers. Sound, with a bad checksum, with bytes changed inside it, and cut short by the
// end of the archive, between small entries that are read ahead.
TEST(ParallelUnpackCli, LargeSqueezedEntryInPieces) {
  // Mostly random bytes, so that the packed bytes pass what is read ahead for T as well.
  Bytes data;
  for (uint32_t k = 0; data.size() < (22u << 20); ++k) {
    const Bytes part = k % 4 == 3 ? runs_data(1 << 20, k) : random_bytes(1 << 20, k);
    data.insert(data.end(), part.begin(), part.end());
  }
  EntrySpec big{.name = "BIG.DAT", .method = 4, .body = squeeze_for_test(ncr_encode(data))};
  big.crc = crc_of(data);
  big.unpacked_size = static_cast<int32_t>(data.size());
  ASSERT_GT(big.body.size(), AHEAD_ENTRY_BOUND);
  auto small = [](const char* name, uint32_t seed) {
    const Bytes d = text_like(5000, seed);
    EntrySpec e{.name = name, .method = 4, .body = squeeze_for_test(ncr_encode(d))};
    e.crc = crc_of(d);
    e.unpacked_size = static_cast<int32_t>(d.size());
    return e;
  };
  struct Variant {
    const char* what;
    std::function<void(EntrySpec&)> damage;
    bool cut;  // the archive ends inside the large entry
  };
  const Variant variants[] = {
      {"sound", [](EntrySpec&) {}, false},
      {"bad checksum", [](EntrySpec& e) { e.crc ^= 0x0101; }, false},
      {"bytes changed", [](EntrySpec& e) {
         for (size_t at = 5000; at < e.body.size(); at += e.body.size() / 7) e.body[at] ^= 0x3C;
       }, false},
      {"cut short", [](EntrySpec&) {}, true},
  };
  for (const Variant& v : variants) {
    // Under ThreadSanitizer zul runs some 30 times slower: the sound entry and one damage.
    if (UNDER_THREAD_SANITIZER && &v - variants >= 2) continue;
    EntrySpec b = big;
    v.damage(b);
    Bytes archive = archive_bytes({small("A.TXT", 1), b, small("C.TXT", 2), small("D.TXT", 3)});
    if (v.cut) archive.resize(archive.size() / 2);
    TempDir root;
    write_file(root.file("B.ZUL"), archive);
    Seen t = expect_same_for_thread_counts(root, {"t", "../B.ZUL"}, "", nullptr, v.what);
    if (std::string(v.what) == "sound") {
      EXPECT_NE(t.run.out.find("No errors detected"), std::string::npos) << t.run.out;
    }
    expect_same_for_thread_counts(root, {"x", "../B.ZUL"}, "", nullptr, v.what);
    if (!UNDER_THREAD_SANITIZER) expect_same_for_thread_counts(root, {"p", "../B.ZUL"}, "", nullptr, v.what);
    // Past 8 MiB: converted through the work file, its pieces decoded on the workers.
    if (!UNDER_THREAD_SANITIZER) expect_same_converts(root, archive, {"c", "C.ZUL"}, v.what);
  }
}

// Ends in the middle of an archive, with workers running: a damaged tree and a string too
// long for the uncrunch stack (fatal), a method of a newer version (exit code 1) and a method
// byte with its top bit set (fatal). Everything before them is reported, extracted or
// printed as with one thread, and nothing half-made stays.
TEST(ParallelUnpackCli, EndsInTheMiddle) {
  int s = -1, x = -1;
  auto t = std::make_unique<LzwTable>();
  ASSERT_TRUE(find_self_looping_slot(*t, s, x));
  Bytes cycle;
  {
    OutStream out;
    open_memory_out(out, cycle);
    CodeWriter w;
    for (int c : {lzw_lookup(*t, NO_PREDECESSOR, 'A'), s, lzw_lookup(*t, NO_PREDECESSOR, x), s})
      write_code(w, &out, c);
    flush_codes(w, &out);
    close_out(out);
  }
  std::vector<EntrySpec> before, after;
  for (int k = 0; k < 40; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%03d.TXT", k < 20 ? 'A' : 'Z', k);
    const Bytes d = text_like(3000 + 50 * k, static_cast<uint32_t>(k + 1));
    EntrySpec e{.name = name, .method = 4, .body = squeeze_for_test(ncr_encode(d))};
    e.crc = crc_of(d);
    e.unpacked_size = static_cast<int32_t>(d.size());
    (k < 20 ? before : after).push_back(e);
  }
  struct End {
    const char* what;
    Bytes entry;
  };
  const End ends[] = {
      {"a damaged tree", entry_bytes(EntrySpec{.name = "M.TXT", .method = 4, .body = hex("01 01 00 00")})},
      {"a string too long", entry_bytes(EntrySpec{.name = "M.TXT", .method = 5, .body = cycle})},
      {"a newer method", entry_bytes(EntrySpec{.name = "M.TXT", .method = 9, .body = hex("41")})},
      {"an invalid method", entry_bytes(EntrySpec{.name = "M.TXT", .method = 0x85, .body = hex("41")})},
  };
  for (const End& end : ends) {
    Bytes archive;
    for (const EntrySpec& e : before) {
      const Bytes b = entry_bytes(e);
      archive.insert(archive.end(), b.begin(), b.end());
    }
    archive.insert(archive.end(), end.entry.begin(), end.entry.end());
    const Bytes rest = archive_bytes(after);
    archive.insert(archive.end(), rest.begin(), rest.end());
    TempDir root;
    write_file(root.file("E.ZUL"), archive);
    for (const char* cmd : {"t", "x", "p"}) {
      Seen r = expect_same_for_thread_counts(root, {cmd, "../E.ZUL"}, "", nullptr, end.what);
      EXPECT_NE(r.run.exit_code, 0) << end.what << " " << cmd;
      for (const auto& [n, f] : r.files) EXPECT_NE(n.rfind(".zul-", 0), 0u) << "left behind: " << n;
    }
    // Convert stops there too, leaving the old archive as it was and nothing beside it.
    Seen c = expect_same_converts(root, archive, {"c", "C.ZUL"}, end.what);
    EXPECT_NE(c.run.exit_code, 0) << end.what;
    ASSERT_EQ(c.files.size(), 1u) << end.what;
    EXPECT_TRUE(c.files["C.ZUL"].first == archive) << end.what;
  }
}

}  // namespace

namespace {

// Many small entries, handed to the workers in groups, with large ones among them that go
// alone, and damaged ones here and there: every run, at any thread count, must give exactly
// the messages below and files byte for byte as the entries' sources.
struct SmallEntries {
  std::vector<std::string> names;
  std::vector<Bytes> data;
  std::vector<bool> bad;  // the header's checksum is wrong
  Bytes archive;
};

SmallEntries small_entries(int count) {
  SmallEntries s;
  TestRng r(4242);
  std::vector<EntrySpec> made;
  for (int k = 0; k < count; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "E%04d.TXT", k);
    Bytes d;
    if (k % 97 == 50)
      d = random_bytes(40000, r.next());  // more than a small entry: a group of its own
    else if (k % 61 != 7)
      d = text_like(1024, r.next());
    const Bytes ncr = ncr_encode(d);
    EntrySpec e;
    e.name = name;
    e.crc = crc_of(d);
    e.unpacked_size = static_cast<int32_t>(d.size());
    switch (d.empty() ? 0 : k % 5) {
      case 0: e.method = 2, e.body = d; break;
      case 1: e.method = 3, e.body = ncr; break;
      case 2: e.method = 4, e.body = squeeze_for_test(ncr); break;
      case 3: e.method = 5, e.body = crunch_encode(d); break;
      default: e.method = 6, e.body = crunch_encode(ncr); break;
    }
    const bool bad = k % 53 == 11;  // 12 of 600: the test's count of errors stays below 21
    if (bad) e.crc ^= 0x1234;
    made.push_back(e);
    s.names.push_back(name);
    s.data.push_back(d);
    s.bad.push_back(bad);
  }
  s.archive = archive_bytes(made);
  return s;
}

TEST(ParallelUnpackCli, ManySmallEntriesInGroups) {
  const int count = 600;  // groups of up to 256 entries: a few of them, and part of one
  const SmallEntries s = small_entries(count);
  TempDir root;
  write_file(root.file("A.ZUL"), s.archive);
  std::string tested, extracted, picked;
  int errors = 0;
  for (int k = 0; k < count; ++k) {
    const std::string& n = s.names[k];
    const std::string crc_warning = "WARNING: File " + n + " fails CRC check\n";
    tested += s.bad[k] ? crc_warning : "File " + n + " is okay\n";
    errors += s.bad[k];
    extracted += "Extracting file: " + n + "\n" + (s.bad[k] ? crc_warning : "");
    if (n[4] == '3') picked += "Extracting file: " + n + "\n" + (s.bad[k] ? crc_warning : "");
  }
  ASSERT_EQ(errors, 12);
  tested += "12 errors detected\n";
  for (const char* threads : THREAD_COUNTS) {
    const std::string what = std::string(threads) + " threads";
    const std::vector<std::string> env = {std::string("ZULTHREADS=") + threads};
    const std::string dir = root.file("run");
    std::filesystem::remove_all(dir);
    ::mkdir(dir.c_str(), 0755);
    RunResult t = run_zul(dir, {"t", "../A.ZUL"}, "", env);
    EXPECT_EQ(t.out, tested) << what;
    EXPECT_EQ(t.exit_code, 2) << what;  // damage found
    RunResult x = run_zul(dir, {"x", "../A.ZUL"}, "", env);
    EXPECT_EQ(x.out, extracted) << what;
    EXPECT_EQ(x.err, "") << what;
    EXPECT_EQ(x.exit_code, 2) << what;
    EXPECT_EQ(list_dir(dir).size(), static_cast<size_t>(count)) << what;
    for (int k = 0; k < count; ++k)
      if (read_file(dir + "/" + s.names[k]) != s.data[k]) ADD_FAILURE() << what << ": " << s.names[k];
    // Only every tenth entry selected: the others are passed over inside their groups.
    std::filesystem::remove_all(dir);
    ::mkdir(dir.c_str(), 0755);
    RunResult some = run_zul(dir, {"x", "../A.ZUL", "E???3.*"}, "", env);
    EXPECT_EQ(some.out, picked) << what;
    EXPECT_EQ(list_dir(dir).size(), static_cast<size_t>(count / 10)) << what;
    for (int k = 0; k < count; ++k)
      if (s.names[k][4] == '3' && read_file(dir + "/" + s.names[k]) != s.data[k])
        ADD_FAILURE() << what << ": " << s.names[k];
  }
}

}  // namespace
