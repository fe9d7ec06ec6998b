// Peak memory of whole commands at 1, 15, 64 and 256 threads: the `peak_rss_mib` counter is
// the command's peak resident size. The README's bound: it must not grow with the thread
// count beyond a small fixed cost per worker; for t, x and p, 256 threads at most 1.5 times
// 15, and within 128 MiB at 15 for entries of up to 16 MiB.
//
//   Large      t, x, p and c of 24 entries that unpack to 15 MiB each (mostly zeros, so the
//              archive is small and every entry is read ahead and decoded by a worker)
//   Mixed      a of 8 mixed files of 4 MiB (each packed by a worker, in pieces), and t, x
//              and p of the archive it makes
//
// Times are not the point here (see parallel_bench.cpp); one iteration each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_util.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;

// The archive of 24 entries of 15 MiB, made once.
const std::string& large_archive() {
  static const std::string path = [] {
    const std::string dir = bench_dir("memory_large");
    std::vector<char> big(15u << 20, 0);
    for (size_t k = 0; k < big.size(); k += 4096) big[k] = static_cast<char>(k / 4096 * 131);
    std::ofstream(dir + "/Z.DAT", std::ios::binary).write(big.data(), static_cast<long>(big.size()));
    if (time_command(dir, {ZUL, "a", "ONE", "Z.DAT"}) < 0) return std::string();
    std::ifstream in(dir + "/ONE.ZUL", std::ios::binary);
    const Bytes one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes archive = copies_of_entry(one, 24);
    std::ofstream(dir + "/LARGE.ZUL", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<long>(archive.size()));
    return dir + "/LARGE.ZUL";
  }();
  return path;
}

// The directory of 8 mixed files of 4 MiB, and the archive `a` makes of them.
const std::string& mixed_dir() {
  static const std::string dir = [] {
    const std::string d = bench_dir("memory_mixed");
    char name[32];
    for (int k = 0; k < 8; ++k) {
      std::snprintf(name, sizeof name, "/M%d.DAT", k);
      write_mixed_file(d + name, 4u << 20, 40 + static_cast<uint32_t>(k));
    }
    return time_command(d, {ZUL, "a", "MIXED", "*.DAT"}) < 0 ? std::string() : d;
  }();
  return dir;
}

void report(benchmark::State& state, const std::string& dir, const std::vector<std::string>& argv) {
  long peak = 0;
  for (auto _ : state) {
    const std::string out = bench_dir("memory_out");  // x writes its files here
    std::vector<std::string> args = argv;
    peak = peak_rss_command(argv[1] == "a" ? dir : out, args, static_cast<int>(state.range(0)));
    if (peak < 0) {
      state.SkipWithError("the command failed");
      return;
    }
  }
  state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
}

void Large(benchmark::State& state, const char* command) {
  if (large_archive().empty()) {
    state.SkipWithError("cannot make the archive");
    return;
  }
  const std::string copy = fs::path(large_archive()).parent_path().string() + "/COPY.ZUL";
  if (std::string(command) == "c") fs::copy_file(large_archive(), copy, fs::copy_options::overwrite_existing);
  report(state, "", {ZUL, command, std::string(command) == "c" ? copy : large_archive()});
}

void Mixed(benchmark::State& state, const char* command) {
  if (mixed_dir().empty()) {
    state.SkipWithError("cannot make the files");
    return;
  }
  if (std::string(command) == "a") {
    std::remove((mixed_dir() + "/NEW.ZUL").c_str());
    report(state, mixed_dir(), {ZUL, "a", "NEW", "*.DAT"});
    return;
  }
  report(state, "", {ZUL, command, mixed_dir() + "/MIXED.ZUL"});
}

void threads(benchmark::internal::Benchmark* b) {
  for (int n : {1, 15, 64, 256}) b->Arg(n);
  b->ArgName("threads")->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(Large, t, "t")->Apply(threads);
BENCHMARK_CAPTURE(Large, x, "x")->Apply(threads);
BENCHMARK_CAPTURE(Large, p, "p")->Apply(threads);
BENCHMARK_CAPTURE(Large, c, "c")->Apply(threads);
BENCHMARK_CAPTURE(Mixed, a, "a")->Apply(threads);
BENCHMARK_CAPTURE(Mixed, t, "t")->Apply(threads);
BENCHMARK_CAPTURE(Mixed, x, "x")->Apply(threads);
BENCHMARK_CAPTURE(Mixed, p, "p")->Apply(threads);
