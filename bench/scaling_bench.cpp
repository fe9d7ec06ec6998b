// How whole commands grow with the number of files in one directory: 1,000, 10,000 and
// 50,000 files of 200 bytes. Every case should cost about the same per file at each size
// (the `us_per_file` counter); a cost per file that grows with the count is a step that is
// worse than linear, such as the kept directory listings once were for `zul m` (50,000
// files: 76 s against 2.3 s) and for extracting among many other files (17.6 s against 3.6 s).
//
//   AddInside         zul a ARC.ZUL *.*      the archive in the directory archived
//   AddElsewhere      zul a ../ARC.ZUL *.*
//   MoveInside        zul m ARC.ZUL *.*      every file removed after it is added
//   ExtractEmpty      zul x ../ARC.ZUL       into an empty directory
//   ExtractOver       zul xw ../ARC.ZUL      over the same files
//   ExtractAmongOthers zul x ../ARC.ZUL      into a directory of as many other files
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

namespace fs = std::filesystem;

// n files of 200 bytes named PREFIXnnnnn.TXT in dir (made afresh).
void make_files(const std::string& dir, int n, char prefix) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  std::string body(200, 'x');
  char name[32];
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 200; k += 7) body[k] = static_cast<char>('a' + (i + k) % 26);
    std::snprintf(name, sizeof name, "/%c%05d.TXT", prefix, i);
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
}

enum Case { ADD_INSIDE, ADD_ELSEWHERE, MOVE_INSIDE, EXTRACT_EMPTY, EXTRACT_OVER, EXTRACT_AMONG };

void run_case(benchmark::State& state, Case c) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = bench_dir("scale");
  const std::string src = dir + "/SRC", out = dir + "/OUT";
  make_files(src, n, 'F');
  if (c >= EXTRACT_EMPTY && time_command(src, {ZUL, "a", "../ARC.ZUL", "*.*"}) < 0) {
    state.SkipWithError("zul a failed");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    // Set-up outside the time: each run starts from the same directories.
    std::error_code ec;
    double s = -1;
    switch (c) {
      case ADD_INSIDE:
        fs::remove(src + "/ARC.ZUL", ec);
        s = time_command(src, {ZUL, "a", "ARC.ZUL", "*.*"});
        break;
      case ADD_ELSEWHERE:
        fs::remove(dir + "/ARC.ZUL", ec);
        s = time_command(src, {ZUL, "a", "../ARC.ZUL", "*.*"});
        break;
      case MOVE_INSIDE:
        make_files(out, n, 'F');
        s = time_command(out, {ZUL, "m", "ARC.ZUL", "*.*"});
        break;
      case EXTRACT_EMPTY:
        fs::remove_all(out, ec);
        fs::create_directories(out);
        s = time_command(out, {ZUL, "x", "../ARC.ZUL"});
        break;
      case EXTRACT_OVER:
        s = time_command(src, {ZUL, "xw", "../ARC.ZUL"});
        break;
      case EXTRACT_AMONG:
        make_files(out, n, 'Z');
        s = time_command(out, {ZUL, "x", "../ARC.ZUL"});
        break;
    }
    if (s < 0) state.SkipWithError("command failed");
    total += s < 0 ? -s : s;
    state.SetIterationTime(s < 0 ? -s : s);
  }
  state.counters["files"] = n;
  state.counters["us_per_file"] = total * 1e6 / (static_cast<double>(n) * state.iterations());
}

void BM_AddInside(benchmark::State& state) { run_case(state, ADD_INSIDE); }
void BM_AddElsewhere(benchmark::State& state) { run_case(state, ADD_ELSEWHERE); }
void BM_MoveInside(benchmark::State& state) { run_case(state, MOVE_INSIDE); }
void BM_ExtractEmpty(benchmark::State& state) { run_case(state, EXTRACT_EMPTY); }
void BM_ExtractOver(benchmark::State& state) { run_case(state, EXTRACT_OVER); }
void BM_ExtractAmongOthers(benchmark::State& state) { run_case(state, EXTRACT_AMONG); }

#define SCALING(bm) \
  BENCHMARK(bm)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)
SCALING(BM_AddInside);
SCALING(BM_AddElsewhere);
SCALING(BM_MoveInside);
SCALING(BM_ExtractEmpty);
SCALING(BM_ExtractOver);
SCALING(BM_ExtractAmongOthers);

}  // namespace
