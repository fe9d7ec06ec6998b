// Codec throughput. Sizes are of the unpacked data (bytes/s = file bytes per second), so
// the figures of encoders and decoders compare directly.
//
// Data: "text" (program-like words), "random", "runs", and, when ZUL_CORPUS_FILE names a
// file, its first 16 MiB as "corpus" (e.g. big/BIG.DAT of the benchmark corpus).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "archive/entry_header.h"
#include "codec/crc16.h"
#include "codec/crunch.h"
#include "codec/ncr.h"
#include "codec/squeeze.h"
#include "archive/unpack.h"
#include "codec/unsqueeze.h"
#include "support/codec_data.h"
#include "support/reference/ncr.h"

namespace {

// The encoder the tests here run (a caller owns its own).
SqueezeEncoder squeeze_encoder;

constexpr size_t SIZE = 4 << 20;
constexpr size_t CORPUS_MAX = 16 << 20;

Bytes load_corpus() {
  const char* name = std::getenv("ZUL_CORPUS_FILE");
  Bytes b;
  if (!name) return b;
  FILE* f = std::fopen(name, "rb");
  if (!f) return b;
  b.resize(CORPUS_MAX);
  b.resize(std::fread(b.data(), 1, b.size(), f));
  std::fclose(f);
  return b;
}

const Bytes& data(int kind) {
  static std::map<int, Bytes> cache;
  auto it = cache.find(kind);
  if (it != cache.end()) return it->second;
  Bytes b;
  switch (kind) {
    case 0: b = text_like(SIZE, 1); break;
    case 1: b = random_bytes(SIZE, 2); break;
    case 2: b = runs_data(SIZE, 3); break;
    default: b = load_corpus(); break;
  }
  return cache[kind] = b;
}

const char* const KIND_NAMES[] = {"text", "random", "runs", "corpus"};

bool setup(benchmark::State& state, const Bytes& d) {
  state.SetLabel(KIND_NAMES[state.range(0)]);
  if (d.empty()) {
    state.SkipWithError("set ZUL_CORPUS_FILE to a file");
    return false;
  }
  return true;
}

// Unpacks `body` as an entry of `method` to no output, checking the checksum.
void run_unpack(benchmark::State& state, int method, const Bytes& body, const Bytes& plain) {
  EntryHeader h;
  h.packed_size = static_cast<int32_t>(body.size());
  h.crc = crc16_block(0, plain.data(), plain.size());
  h.method = static_cast<int8_t>(method);
  const std::unique_ptr<Unpacker> u(new Unpacker);  // one for every round, as for one archive's entries
  for (auto _ : state) {
    InStream in;
    open_memory_in(in, body.data(), body.size());
    if (unpack_body(*u, in, nullptr, h, method) != UnpackStatus::OK)
      state.SkipWithError("checksum mismatch");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
  state.counters["ratio"] = static_cast<double>(body.size()) / static_cast<double>(plain.size());
}

void BM_crc16_block(benchmark::State& state) {
  const Bytes& d = data(1);
  uint16_t crc = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc = crc16_block(crc, d.data(), d.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_crc16_block);

void BM_crc16_update(benchmark::State& state) {
  const Bytes& d = data(1);
  uint16_t crc = 0;
  for (auto _ : state) {
    for (uint8_t b : d) crc = crc16_update(crc, b);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_crc16_update);

void BM_ncr_encode(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  for (auto _ : state) {
    InStream in;
    open_memory_in(in, d.data(), d.size());
    NcrByteEncoder ncr;
    int sum = 0;
    for (int b; (b = ncr_next_byte(ncr, in)) >= 0;) sum += b;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_ncr_encode)->DenseRange(0, 3);

void BM_ncr_decode(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  run_unpack(state, METHOD_PACKED, ncr_encode(d), d);
}
BENCHMARK(BM_ncr_decode)->DenseRange(0, 3);

// The crunch pass of packing: NCR stream into the encoder, counted only.
void BM_crunch(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  Bytes ncr = ncr_encode(d);
  for (auto _ : state) {
    crunch_start(crunch_encoder);
    crunch_block(crunch_encoder, ncr.data(), ncr.size(), nullptr);
    crunch_finish(crunch_encoder, nullptr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
  state.counters["ratio"] = static_cast<double>(crunch_encoder.writer.size) / static_cast<double>(d.size());
}
BENCHMARK(BM_crunch)->DenseRange(0, 3);

// The block forms that pack_file runs: the analysis pass (NCR, squeeze counting and crunching
// in one loop, crunch counted only), and the second pass of a squeezed entry.
void BM_pack_analysis(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  Bytes ncr(ncr_block_room(d.size()));
  for (auto _ : state) {
    NcrEncoder e;
    size_t m = ncr_encode_block(e, d.data(), d.size(), ncr.data());
    m += ncr_encode_finish(e, ncr.data() + m);
    crunch_start(crunch_encoder);
    squeeze_start(squeeze_encoder);
    count_and_crunch_block(crunch_encoder, squeeze_encoder, ncr.data(), m, nullptr);
    crunch_finish(crunch_encoder, nullptr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
  state.counters["ratio"] = static_cast<double>(crunch_encoder.writer.size) / static_cast<double>(d.size());
}
BENCHMARK(BM_pack_analysis)->DenseRange(0, 3);

// The parse once the table is full, over the NCR stream left after filling it, counted
// into squeeze's counts: in one chain of lookups (second argument 0) and as crunch_block
// parses it, in pieces side by side (1). The table is filled again untimed each round.
void BM_crunch_frozen(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  const Bytes ncr = ncr_encode(d);
  const size_t piece = state.range(1) ? CRUNCH_PIECE_CHOSEN : 0;
  size_t frozen = 0;
  for (auto _ : state) {
    state.PauseTiming();
    crunch_start(crunch_encoder);
    squeeze_start(squeeze_encoder);
    const size_t taken = count_and_crunch_until_full(crunch_encoder, squeeze_encoder, ncr.data(),
                                                     ncr.size(), nullptr);
    frozen = ncr.size() - taken;
    state.ResumeTiming();
    crunch_frozen_block(crunch_encoder, ncr.data() + taken, frozen, piece,
                        squeeze_encoder.symbol_count, nullptr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frozen));
  state.counters["codes"] = static_cast<double>(crunch_encoder.writer.size);
}
BENCHMARK(BM_crunch_frozen)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

// The same over pieces of 8 KiB, each started anew as a file of its own (the headers corpus
// has 2,000 files of about that size: the table fills within most of them).
void BM_pack_analysis_small_files(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  constexpr size_t PIECE = 8192;
  Bytes ncr(ncr_block_room(PIECE));
  for (auto _ : state) {
    for (size_t i = 0; i + PIECE <= d.size(); i += PIECE) {
      NcrEncoder e;
      size_t m = ncr_encode_block(e, d.data() + i, PIECE, ncr.data());
      m += ncr_encode_finish(e, ncr.data() + m);
      crunch_start(crunch_encoder);
      squeeze_start(squeeze_encoder);
      count_and_crunch_block(crunch_encoder, squeeze_encoder, ncr.data(), m, nullptr);
      crunch_finish(crunch_encoder, nullptr);
      benchmark::DoNotOptimize(squeeze_plan(squeeze_encoder));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (d.size() / PIECE * PIECE)));
}
BENCHMARK(BM_pack_analysis_small_files)->Arg(0);

void BM_ncr_encode_block(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  Bytes ncr(ncr_block_room(d.size()));
  for (auto _ : state) {
    NcrEncoder e;
    size_t m = ncr_encode_block(e, d.data(), d.size(), ncr.data());
    benchmark::DoNotOptimize(m += ncr_encode_finish(e, ncr.data() + m));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_ncr_encode_block)->DenseRange(0, 3);

void BM_squeeze_write_blocks(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  Bytes ncr = ncr_encode(d);
  squeeze_start(squeeze_encoder);
  for (uint8_t c : ncr) squeeze_count(squeeze_encoder, c);
  squeeze_plan(squeeze_encoder);
  std::vector<uint8_t> sink;
  for (auto _ : state) {
    sink.clear();
    OutStream out;
    open_memory_out(out, sink);
    InStream in;
    open_memory_in(in, d.data(), d.size());
    InputCount read;
    benchmark::DoNotOptimize(squeeze_write_blocks(squeeze_encoder, in, out, read));
    close_out(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_squeeze_write_blocks)->DenseRange(0, 3);

// Per-file cost of starting the crunch encoder (the headers corpus packs 2,000 small files).
void BM_crunch_start(benchmark::State& state) {
  for (auto _ : state) crunch_start(crunch_encoder);
}
BENCHMARK(BM_crunch_start);

void BM_uncrunch(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  run_unpack(state, METHOD_CRUNCHED, crunch_encode(ncr_encode(d)), d);
}
BENCHMARK(BM_uncrunch)->DenseRange(0, 3);

void BM_uncrunch_plain(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  run_unpack(state, METHOD_CRUNCHED_OLD, crunch_encode(d), d);
}
BENCHMARK(BM_uncrunch_plain)->DenseRange(0, 3);

void BM_unsqueeze(benchmark::State& state) {
  const Bytes& d = data(static_cast<int>(state.range(0)));
  if (!setup(state, d)) return;
  run_unpack(state, METHOD_SQUEEZED, squeeze_for_test(ncr_encode(d)), d);
}
BENCHMARK(BM_unsqueeze)->DenseRange(0, 3);

// Many small entries: the cost of starting a decoder (tree table, string table).
void BM_unsqueeze_small_entries(benchmark::State& state) {
  Bytes d = text_like(1024, 9);
  run_unpack(state, METHOD_SQUEEZED, squeeze_for_test(ncr_encode(d)), d);
}
BENCHMARK(BM_unsqueeze_small_entries);

void BM_uncrunch_small_entries(benchmark::State& state) {
  Bytes d = text_like(1024, 9);
  run_unpack(state, METHOD_CRUNCHED, crunch_encode(ncr_encode(d)), d);
}
BENCHMARK(BM_uncrunch_small_entries);

}  // namespace
