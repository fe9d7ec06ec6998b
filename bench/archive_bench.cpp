// Whole-program benchmarks of the archive layer: listing many entries, delete (a block copy
// of every kept entry) against cp, and extracting a stored entry against cat.
//
// Sizes: ZUL_BENCH_BIG_MB (default 1024) for the delete archive; the stored entry is 100 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "bench_util.h"
#include "codec/crc16.h"

namespace {

// Appends one stored entry to an open archive file.
void put_stored(std::FILE* f, const char* name, const std::vector<uint8_t>& body) {
  EntryHeader h;
  std::snprintf(h.name, sizeof h.name, "%s", name);
  // A stored body is kept byte for byte, so the packed and unpacked sizes are equal. The cast to
  // int32_t holds for the sizes used here, the largest being 100 << 20 = 104857600 bytes.
  h.packed_size = h.unpacked_size = static_cast<int32_t>(body.size());
  h.date = 0x5021;
  h.crc = crc16_block(0, body.data(), body.size());
  // The record is the marker byte, the method byte, then the HEADER_SIZE bytes that encode_header
  // writes from rec + 2. The body must follow directly.
  uint8_t rec[2 + HEADER_SIZE] = {ENTRY_MARKER, METHOD_STORED};
  encode_header(h, rec + 2);
  std::fwrite(rec, 1, sizeof rec, f);
  std::fwrite(body.data(), 1, body.size(), f);
}

// Ends the archive with the marker and a 0 where an entry has its method byte, so it must come
// after the last put_stored.
void put_end(std::FILE* f) {
  const uint8_t end[2] = {ENTRY_MARKER, 0};
  std::fwrite(end, 1, 2, f);
}

// Makes n repeatable pseudo-random bytes: the same seed gives the same bytes. Each byte is the top
// one of a 32-bit linear congruential state, because the low bits of such a generator repeat after
// short periods.
std::vector<uint8_t> filler(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

long big_mb() {
  const char* v = std::getenv("ZUL_BENCH_BIG_MB");
  return v ? std::atol(v) : 1024;
}

void BM_List10000Entries(benchmark::State& state) {
  std::string dir = bench_dir("list");
  std::FILE* f = std::fopen((dir + "/MANY.ZUL").c_str(), "wb");
  std::vector<uint8_t> body = filler(100, 1);
  char name[16];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "F%07d.DAT", i);
    put_stored(f, name, body);
  }
  put_end(f);
  std::fclose(f);
  for (auto _ : state) {
    double s = time_command(dir, {ZUL, "v", "many"});
    if (s < 0) state.SkipWithError("zul v failed");
    // time_command returns a failed run's time negated, so the sign is dropped to report a
    // positive time.
    state.SetIterationTime(s < 0 ? -s : s);
  }
  state.counters["entries"] = 10000;
}
// The work happens in a child process, so the reported time is what SetIterationTime was given,
// not this process's own CPU time.
BENCHMARK(BM_List10000Entries)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DeleteVersusCp(benchmark::State& state) {
  std::string dir = bench_dir("delete");
  // Each entry is 16 MiB and the division rounds down: the default 1024 gives 64 entries, and 1000
  // gives 62, which is 992 MB.
  const long entries = big_mb() / 16;
  std::vector<uint8_t> body = filler(16 << 20, 2);
  char name[16];
  auto build = [&] {
    std::FILE* f = std::fopen((dir + "/BIG.ZUL").c_str(), "wb");
    for (long i = 0; i < entries; ++i) {
      // The remainder keeps the number within five digits, so the name always fits the buffer.
      std::snprintf(name, sizeof name, "E%05d.DAT", static_cast<int>(i % 100000));
      put_stored(f, name, body);
    }
    put_end(f);
    std::fclose(f);
  };
  build();
  double zul_s = 0, cp_s = 0;
  for (auto _ : state) {
    double c = time_command(dir, {"cp", "BIG.ZUL", "COPY.ZUL"});
    // The copy is removed outside both timings, so each round's cp creates a new file.
    std::remove((dir + "/COPY.ZUL").c_str());
    double z = time_command(dir, {ZUL, "d", "big", "nothere.x"});  // copies every entry
    if (z < 0 || c < 0) state.SkipWithError("command failed");
    zul_s += z;
    cp_s += c;
    state.SetIterationTime(z);
  }
  state.counters["MB"] = static_cast<double>(entries * 16);
  state.counters["zul_MB/s"] = entries * 16 * state.iterations() / zul_s;
  state.counters["cp_MB/s"] = entries * 16 * state.iterations() / cp_s;
  // Both commands handle the same archive, so the speed ratio is the inverse of the time ratio: cp
  // 2 s against zul 4 s gives 0.5.
  state.counters["zul/cp speed"] = cp_s / zul_s;  // 0.5 or more: at least half cp's speed
}
BENCHMARK(BM_DeleteVersusCp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExtractStoredVersusCat(benchmark::State& state) {
  std::string dir = bench_dir("extract");
  std::vector<uint8_t> body = filler(100 << 20, 3);
  std::FILE* f = std::fopen((dir + "/ONE.ZUL").c_str(), "wb");
  put_stored(f, "HUNDRED.DAT", body);
  put_end(f);
  std::fclose(f);
  f = std::fopen((dir + "/PLAIN.DAT").c_str(), "wb");
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
  double zul_s = 0, cat_s = 0;
  for (auto _ : state) {
    // cat's output goes to a real file, since extraction also has to write its data out.
    double c = time_command(dir, {"cat", "PLAIN.DAT"}, dir + "/CAT.OUT");
    double z = time_command(dir, {ZUL, "xw", "one"});
    if (z < 0 || c < 0) state.SkipWithError("command failed");
    zul_s += z;
    cat_s += c;
    state.SetIterationTime(z);
  }
  state.counters["zul_MB/s"] = 100.0 * state.iterations() / zul_s;
  state.counters["cat_MB/s"] = 100.0 * state.iterations() / cat_s;
  state.counters["zul/cat speed"] = cat_s / zul_s;  // 0.5 or more: at least half cat's speed
}
BENCHMARK(BM_ExtractStoredVersusCat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
