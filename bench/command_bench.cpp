// Whole-program speed of zul against compress -b12 / uncompress (Debian's ncompress) on the
// shared corpus: the 50 MiB mixed file and the directory of 2,000 C headers.
//
//   zul a   vs  compress -b12      (archive: every file analysed and packed)
//   zul t   vs  uncompress         (every entry unpacked and checksummed)
//   zul x   vs  uncompress         (every entry unpacked into a file)
//
// Each benchmark prints both times and the speed ratio (compress time / zul time: 1 or more
// means zul is at least as fast). The corpus is $ZUL_CORPUS, else /tmp/zulcorpus, built by
// shared/bench/make_corpus.sh when missing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_util.h"

namespace {

namespace fs = std::filesystem;

struct Subject {
  const char* name;
  const char* source;   // under the corpus
  const char* pattern;  // what zul a is given, relative to the work directory
};

const Subject SUBJECTS[] = {
    {"big", "big", "SRC/BIG.DAT"},
    {"headers", "text", "SRC/*.*"},
};

// Copies the subject into dir/SRC (fresh) and returns false when the tools are missing.
bool prepare(benchmark::State& state, const Subject& s, std::string& dir) {
  std::string corpus = corpus_dir();
  if (corpus.empty()) {
    state.SkipWithError("no corpus (run shared/bench/make_corpus.sh)");
    return false;
  }
  if (!have_program("compress")) {
    state.SkipWithError("compress missing: apt-get install ncompress");
    return false;
  }
  dir = bench_dir(std::string("cmd_") + s.name);
  fs::copy(corpus + "/" + s.source, dir + "/SRC", fs::copy_options::recursive);
  fs::copy(corpus + "/" + s.source, dir + "/LZW", fs::copy_options::recursive);
  state.SetLabel(s.name);
  return true;
}

double compress_all(const std::string& dir, bool decompress) {
  if (decompress) return time_command(dir, {"uncompress", "-r", "-f", "LZW"});
  return time_command(dir, {"compress", "-b12", "-r", "-f", "LZW"});
}

void report(benchmark::State& state, double zul_s, double other_s, const char* other) {
  state.counters["zul_s"] = zul_s;
  state.counters[std::string(other) + "_s"] = other_s;
  state.counters["speed_vs_" + std::string(other)] = other_s / zul_s;
}

void BM_AddVersusCompress(benchmark::State& state) {
  const Subject& s = SUBJECTS[state.range(0)];
  std::string dir;
  if (!prepare(state, s, dir)) return;
  double zul_s = 0, other_s = 0;
  for (auto _ : state) {
    fs::remove(dir + "/A.ZUL");
    double z = time_command(dir, {ZUL, "an", "a", s.pattern});
    double c = compress_all(dir, false);
    compress_all(dir, true);
    if (z < 0 || c < 0) state.SkipWithError("command failed");
    zul_s += z;
    other_s += c;
    state.SetIterationTime(z);
  }
  report(state, zul_s, other_s, "compress");
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(dir + "/A.ZUL")) / 1e6;
}
BENCHMARK(BM_AddVersusCompress)->DenseRange(0, 1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_TestAndExtractVersusUncompress(benchmark::State& state) {
  const Subject& s = SUBJECTS[state.range(0)];
  std::string dir;
  if (!prepare(state, s, dir)) return;
  time_command(dir, {ZUL, "an", "a", s.pattern});
  fs::create_directories(dir + "/OUT");
  double test_s = 0, extract_s = 0, other_s = 0;
  for (auto _ : state) {
    compress_all(dir, false);
    double u = compress_all(dir, true);
    double t = time_command(dir, {ZUL, "t", "a"});
    double x = time_command(dir + "/OUT", {ZUL, "xwn", "../a"});
    if (t < 0 || x < 0 || u < 0) state.SkipWithError("command failed");
    test_s += t;
    extract_s += x;
    other_s += u;
    state.SetIterationTime(t);
  }
  state.counters["zul_t_s"] = test_s;
  state.counters["zul_x_s"] = extract_s;
  state.counters["uncompress_s"] = other_s;
  state.counters["t_speed_vs_uncompress"] = other_s / test_s;
  state.counters["x_speed_vs_uncompress"] = other_s / extract_s;
}
BENCHMARK(BM_TestAndExtractVersusUncompress)->DenseRange(0, 1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
