// One large file on several threads: the analysis pass (NCR, crunch and squeeze counting),
// the uncrunch of a method-6 body and the unpacking of a packed one, at 1 thread and at all
// of the machine's, and the whole `zul a` and `zul t` of the file. Times are wall-clock (the threads' work is not the
// calling thread's); the machine may be shared, so take the median of a few repetitions
// (--benchmark_repetitions=5 --benchmark_report_aggregates_only=true).
//
// Files: "big", the corpus's 50 MiB file big/BIG.DAT; "big x10", the same ten times (500
// MiB); "text x10", 500 MiB of the corpus's C headers over and over (crunching wins on it,
// so `zul t` uncrunches it).
//
// The binary takes its thread count from the environment variable ZULTHREADS.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/crunch_parallel.h"
#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "bench_util.h"
#include "codec/crc16.h"
#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/squeeze.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

constexpr size_t MIB = 1024 * 1024;

enum Subject { BIG, BIG_X10, TEXT_X10 };
const char* const SUBJECT_NAMES[] = {"big", "big x10", "text x10"};

Bytes read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The subject's bytes, made once; empty without the corpus.
const Bytes& subject(int s) {
  static Bytes cache[3];
  Bytes& b = cache[s];
  if (!b.empty()) return b;
  const std::string corpus = corpus_dir();
  if (corpus.empty()) return b;
  if (s == TEXT_X10) {
    Bytes text;
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(corpus + "/text")) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    for (const fs::path& n : names) {
      const Bytes f = read_all(n.string());
      text.insert(text.end(), f.begin(), f.end());
    }
    while (!text.empty() && b.size() < 500 * MIB) b.insert(b.end(), text.begin(), text.end());
    b.resize(std::min(b.size(), 500 * MIB));
  } else {
    const Bytes big = read_all(corpus + "/big/BIG.DAT");
    for (int k = 0; k < (s == BIG ? 1 : 10); ++k) b.insert(b.end(), big.begin(), big.end());
  }
  return b;
}

const Bytes& subject_ncr(int s) {
  static Bytes cache[3];
  Bytes& n = cache[s];
  if (!n.empty()) return n;
  const Bytes& d = subject(s);
  n.resize(ncr_block_room(d.size()));
  NcrEncoder e;
  size_t m = ncr_encode_block(e, d.data(), d.size(), n.data());
  m += ncr_encode_finish(e, n.data() + m);
  n.resize(m);
  return n;
}

int all_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

int threads_of(const benchmark::State& state) {
  return state.range(1) == 0 ? all_threads() : static_cast<int>(state.range(1));
}

bool setup(benchmark::State& state, const Bytes& d) {
  state.SetLabel(std::string(SUBJECT_NAMES[state.range(0)]) + ", " +
                 std::to_string(threads_of(state)) + " threads");
  if (d.empty()) {
    state.SkipWithError("no corpus (run shared/bench/make_corpus.sh)");
    return false;
  }
  return true;
}

// The analysis pass's NCR encoding, crunch and counting of the file, in the packer's
// blocks, into memory (the one-thread pass is the packer's own loop).
void run_analysis(const Bytes& d, int threads, int64_t min_input, CrunchEncoder& e,
                  SqueezeEncoder& q, OutStream& out) {
  crunch_start(e);
  squeeze_start(q);
  CrunchParallel cp;
  crunch_parallel_start(cp, threads, static_cast<int64_t>(d.size()), min_input);
  if (cp.threads > 1) {
    for (size_t i = 0; i < d.size(); i += STREAM_BUFFER_SIZE)
      crunch_parallel_input(cp, e, q, d.data() + i, std::min(STREAM_BUFFER_SIZE, d.size() - i), &out);
    InputCount read;
    crunch_parallel_end(cp, e, q, &out, read);
  } else {
    static Bytes stage(ncr_block_room(STREAM_BUFFER_SIZE));
    NcrEncoder ncr;
    for (size_t i = 0; i < d.size(); i += STREAM_BUFFER_SIZE) {
      const size_t m = ncr_encode_block(ncr, d.data() + i, std::min(STREAM_BUFFER_SIZE, d.size() - i), stage.data());
      count_and_crunch_block(e, q, stage.data(), m, &out);
    }
    const size_t m = ncr_encode_finish(ncr, stage.data());
    count_and_crunch_block(e, q, stage.data(), m, &out);
  }
  crunch_finish(e, &out);
}

void BM_parallel_crunch(benchmark::State& state) {
  const Bytes& d = subject(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  const auto e = std::make_unique<CrunchEncoder>();
  const auto q = std::make_unique<SqueezeEncoder>();
  Bytes sink;
  sink.reserve(d.size() * 3 / 2 + 16);
  for (auto _ : state) {
    sink.clear();
    OutStream out;
    open_memory_out(out, sink);
    run_analysis(d, threads_of(state), CRUNCH_PARALLEL_MIN_INPUT, *e, *q, out);
    close_out(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject(static_cast<int>(state.range(0))).size()));
  state.counters["ratio"] = static_cast<double>(sink.size()) / static_cast<double>(subject(static_cast<int>(state.range(0))).size());
}

// Uncrunching a method-6 body to no output (checksummed only), as `zul t` does.
void BM_parallel_uncrunch(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  if (!setup(state, subject(s))) return;
  static Bytes bodies[3];
  Bytes& body = bodies[s];
  if (body.empty()) {
    const Bytes& ncr = subject_ncr(s);
    const auto e = std::make_unique<CrunchEncoder>();
    OutStream out;
    open_memory_out(out, body);
    crunch_start(*e);
    crunch_block(*e, ncr.data(), ncr.size(), &out);
    crunch_finish(*e, &out);
    close_out(out);
  }
  EntryHeader h;
  h.packed_size = static_cast<int32_t>(body.size());
  h.crc = crc16_block(0, subject(s).data(), subject(s).size());
  h.method = METHOD_CRUNCHED;
  const std::unique_ptr<Unpacker> u(new Unpacker);
  u->threads = threads_of(state);
  for (auto _ : state) {
    InStream in;
    open_memory_in(in, body.data(), body.size());
    if (unpack_body(*u, in, nullptr, h, METHOD_CRUNCHED) != UnpackStatus::OK)
      state.SkipWithError("checksum mismatch");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject(s).size()));
}

// Unpacking the file's NCR stream as a packed (method 3) body, checksummed only.
void BM_parallel_unpack_packed(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  if (!setup(state, subject(s))) return;
  const Bytes& body = subject_ncr(s);
  EntryHeader h;
  h.packed_size = static_cast<int32_t>(body.size());
  h.crc = crc16_block(0, subject(s).data(), subject(s).size());
  h.method = METHOD_PACKED;
  const std::unique_ptr<Unpacker> u(new Unpacker);
  u->threads = threads_of(state);
  for (auto _ : state) {
    InStream in;
    open_memory_in(in, body.data(), body.size());
    if (unpack_body(*u, in, nullptr, h, METHOD_PACKED) != UnpackStatus::OK)
      state.SkipWithError("checksum mismatch");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject(s).size()));
}

// `zul a` of the file into a new archive, then `zul t` of it, under ZULTHREADS.
void BM_parallel_zul(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  const Bytes& d = subject(s);
  if (!setup(state, d)) return;
  const std::string dir = bench_dir("parallel");
  {
    std::ofstream f(dir + "/FILE.DAT", std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  }
  ::setenv("ZULTHREADS", std::to_string(threads_of(state)).c_str(), 1);
  double add = 0, test = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(dir + "/ARC.ZUL", ec);
    const double a = time_command(dir, {ZUL, "a", "ARC.ZUL", "FILE.DAT"});
    const double t = time_command(dir, {ZUL, "t", "ARC.ZUL"});
    if (a < 0 || t < 0) state.SkipWithError("zul failed");
    add += a;
    test += t;
    state.SetIterationTime(a + t);
  }
  ::unsetenv("ZULTHREADS");
  state.counters["a_s"] = add / static_cast<double>(state.iterations());
  state.counters["t_s"] = test / static_cast<double>(state.iterations());
}

// Where the threads start to pay: the first 256 KiB .. 16 MiB of "text x10", analysed
// (mode 0), its crunched NCR stream uncrunched (1), and its NCR stream unpacked as a packed
// body (2), with the size gates off.
void BM_parallel_small(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) * 1024;
  const int threads = state.range(1) == 0 ? all_threads() : static_cast<int>(state.range(1));
  const Bytes& text = subject(TEXT_X10);
  static const char* const MODES[] = {" threads, analysis", " threads, uncrunch", " threads, unpack NCR"};
  state.SetLabel(std::to_string(size / 1024) + " KiB, " + std::to_string(threads) + MODES[state.range(2)]);
  if (text.size() < size) {
    state.SkipWithError("no corpus (run shared/bench/make_corpus.sh)");
    return;
  }
  const Bytes part(text.begin(), text.begin() + static_cast<long>(size));
  const auto e = std::make_unique<CrunchEncoder>();
  const auto q = std::make_unique<SqueezeEncoder>();
  Bytes body;
  auto crunch = [&] {
    body.clear();
    OutStream out;
    open_memory_out(out, body);
    run_analysis(part, threads, 0, *e, *q, out);
    close_out(out);
  };
  if (state.range(2) == 0) {
    for (auto _ : state) crunch();
  } else if (state.range(2) == 2) {
    Bytes ncr(ncr_block_room(part.size()));
    NcrEncoder en;
    size_t m = ncr_encode_block(en, part.data(), part.size(), ncr.data());
    ncr.resize(m + ncr_encode_finish(en, ncr.data() + m));
    const auto d = std::make_unique<NcrDecoder>();
    for (auto _ : state) {
      InStream in;
      open_memory_in(in, ncr.data(), ncr.size());
      uint32_t left = static_cast<uint32_t>(ncr.size());
      UnpackOutput output;
      ncr_decoder_reset(*d);
      ncr_parallel(in, left, *d, output, threads, 0);
      benchmark::DoNotOptimize(output.crc);
    }
  } else {
    crunch();
    const std::unique_ptr<Unpacker> u(new Unpacker);
    for (auto _ : state) {
      InStream in;
      open_memory_in(in, body.data(), body.size());
      uint32_t left = static_cast<uint32_t>(body.size());
      UnpackOutput output;
      uncrunch_start(u->uncrunch, false);
      benchmark::DoNotOptimize(uncrunch_parallel(u->uncrunch, in, left, nullptr, output, threads, 0));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_parallel_small)
    ->ArgsProduct({{256, 1024, 2048, 4096, 8192, 16384}, {1, 0}, {0, 1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: the subject, and the thread count (0: all of the machine's).
void subjects_and_threads(benchmark::internal::Benchmark* b) {
  for (int s : {BIG, BIG_X10, TEXT_X10})
    for (int t : {1, 0}) b->Args({s, t});
}

BENCHMARK(BM_parallel_crunch)->Apply(subjects_and_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parallel_uncrunch)->Apply(subjects_and_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parallel_unpack_packed)->Apply(subjects_and_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parallel_zul)->Apply(subjects_and_threads)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
