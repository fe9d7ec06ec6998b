// One large file at 1, 2 and 15 threads: `zul a` writes the same archive with the same
// messages whichever method wins (crunched, packed, squeezed), and `zul t`, `zul x` and
// `zul p` give the same output, files and exit code, also for an archive damaged late in a
// crunched body and one cut short.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

const std::vector<std::string> THREAD_COUNTS = {"1", "2", "15"};

// Random stretches between runs, which only run-length packing gains on (at 20 MiB every
// squeeze weight is saturated).
Bytes noise_and_runs(size_t n) {
  TestRng r(7);
  Bytes b;
  while (b.size() < n) {
    const Bytes noise = random_bytes(2000 + r.below(2000), r.next());
    b.insert(b.end(), noise.begin(), noise.end());
    b.insert(b.end(), 100 + r.below(300), static_cast<uint8_t>(r.below(255)));
  }
  b.resize(n);
  return b;
}

struct Added {
  RunResult result;
  Bytes archive;
};

Added add(const TempDir& d, const std::string& name, const std::string& threads) {
  const std::string arc = "A.ZUL";
  std::remove(d.file(arc).c_str());
  Added r{run_zul(d.path, {"a", arc, name}, "", {"ZULTHREADS=" + threads}), {}};
  r.archive = read_file(d.file(arc));
  return r;
}

void expect_same_result(const RunResult& one, const RunResult& other, const std::string& what) {
  EXPECT_EQ(other.exit_code, one.exit_code) << what;
  EXPECT_EQ(other.out, one.out) << what;
  EXPECT_EQ(other.err, one.err) << what;
}

// `zul t`, `zul p` and `zul x` of the archive at each thread count, against one thread.
void expect_same_reading(const TempDir& d, const Bytes& archive, const std::string& what) {
  write_file(d.file("R.ZUL"), archive);
  RunResult test[3], print[3];
  Bytes extracted[3];
  for (size_t k = 0; k < THREAD_COUNTS.size(); ++k) {
    const std::vector<std::string> env = {"ZULTHREADS=" + THREAD_COUNTS[k]};
    test[k] = run_zul(d.path, {"t", "R.ZUL"}, "", env);
    print[k] = run_zul(d.path, {"p", "R.ZUL"}, "", env);
    const std::string out = d.file("x" + THREAD_COUNTS[k]);
    std::filesystem::create_directories(out);
    run_zul(out, {"xw", "../R.ZUL"}, "", env);
    const std::vector<std::string> names = list_dir(out);
    if (!names.empty()) extracted[k] = read_file(out + "/" + names.front());
  }
  for (size_t k = 1; k < THREAD_COUNTS.size(); ++k) {
    const std::string at = what + ", ZULTHREADS=" + THREAD_COUNTS[k];
    expect_same_result(test[0], test[k], "t: " + at);
    EXPECT_TRUE(print[k].out == print[0].out) << "p: " << at;
    EXPECT_EQ(print[k].exit_code, print[0].exit_code) << "p: " << at;
    EXPECT_TRUE(extracted[k] == extracted[0]) << "x: " << at;
  }
}

TEST(ThreadsLarge, OneLargeFileAtAnyThreadCount) {
  TempDir d;
  struct Case {
    const char* name;
    Bytes data;
    const char* stowage;  // as `zul v` shows the method
  };
  const Case cases[] = {
      {"TEXT.DAT", text_like(12 << 20, 1), "crunched"},
      {"NOISE.DAT", noise_and_runs(20 << 20), "Packed"},
  };
  for (const Case& c : cases) {
    write_file(d.file(c.name), c.data);
    const Added one = add(d, c.name, "1");
    ASSERT_EQ(one.result.exit_code, 0) << one.result.err;
    for (const std::string& threads : THREAD_COUNTS) {
      const Added many = add(d, c.name, threads);
      expect_same_result(one.result, many.result, std::string(c.name) + ", ZULTHREADS=" + threads);
      EXPECT_TRUE(many.archive == one.archive) << c.name << ", ZULTHREADS=" << threads;
    }
    write_file(d.file("A.ZUL"), one.archive);
    const RunResult listing = run_zul(d.path, {"v", "A.ZUL"});
    EXPECT_NE(listing.out.find(c.stowage), std::string::npos) << listing.out;
    expect_same_reading(d, one.archive, c.name);
    const RunResult t = run_zul(d.path, {"t", "R.ZUL"}, "", {"ZULTHREADS=15"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
    // Damage late in the body (past the table's filling) and a cut: the same report.
    Bytes damaged = one.archive;
    for (size_t k = 0; k < 16; ++k) damaged[damaged.size() / 2 + 4099 * k] ^= 0x5A;
    expect_same_reading(d, damaged, std::string(c.name) + " damaged");
    const Bytes cut(one.archive.begin(), one.archive.begin() + static_cast<long>(one.archive.size() * 2 / 3));
    expect_same_reading(d, cut, std::string(c.name) + " cut short");
  }
}

}  // namespace
