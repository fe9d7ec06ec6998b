// The block chains of unpack_body against the byte routines (unpack_body_bytewise), on
// valid and damaged streams of every method: the same output bytes, status, checksum,
// budget left, stream position and decoder state, entry after entry, and the same ends of
// damaged entries with the same bytes written before them.
#include "archive/unpack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "support/codec_data.h"
#include "support/reference/unpack.h"
#include "support/test_util.h"

namespace {

struct Entry {
  int method;
  Bytes body;
  int64_t packed_size = -1;  // -1: the body's length
  uint16_t crc = 0;
};

struct ChainRun {
  bool ended = false;  // a damaged tree or string ended the run, as it ends the program
  Bytes out;
  std::vector<UnpackTrace> traces;
};

bool ends_the_run(UnpackStatus s) {
  return s == UnpackStatus::BAD_TREE || s == UnpackStatus::STACK_OVERFLOW;
}

// Unpacks the entries from one stream (their bodies in a row, then `after`), block chains or
// byte chains, each with an Unpacker of its own. Output goes to memory (or nowhere).
ChainRun run_chain(const TempDir& dir, const std::vector<Entry>& entries, bool block,
                   bool to_out, const Bytes& after, bool from_file) {
  const std::string in_path = dir.file("in.dat");
  Bytes stream;
  for (const Entry& e : entries) stream.insert(stream.end(), e.body.begin(), e.body.end());
  stream.insert(stream.end(), after.begin(), after.end());
  if (from_file) write_file(in_path, stream);
  ChainRun run;
  auto u = make_unpacker();
  InStream in;
  if (from_file) {
    if (!open_read(in, in_path)) ADD_FAILURE() << "cannot read " << in_path;
  } else {
    open_memory_in(in, stream.data(), stream.size());
  }
  OutStream out;
  open_memory_out(out, run.out);
  for (const Entry& e : entries) {
    EntryHeader h;
    std::strcpy(h.name, "FILE.TXT");
    h.packed_size = static_cast<int32_t>(e.packed_size < 0 ? e.body.size() : e.packed_size);
    h.crc = e.crc;
    OutStream* o = to_out ? &out : nullptr;
    UnpackStatus r = block ? unpack_body(*u, in, o, h, e.method)
                           : unpack_body_bytewise(*u, in, o, h, e.method);
    run.traces.push_back(unpack_trace(r, *u, in));
    if (ends_the_run(r)) {
      run.ended = true;
      break;
    }
  }
  close_out(out);
  if (from_file) close_in(in);
  return run;
}

std::string describe(const UnpackTrace& t) {
  char s[300];
  std::snprintf(s, sizeof s,
                "status %d crc %04X left %u pos %lld pushed %d ncr %u/%02X old %d final %u first %d "
                "depth %d half %d adds %u bits %X/%d ended %d table %08X",
                t.status, t.crc, t.packed_left, static_cast<long long>(t.position), t.pushed,
                t.ncr_state, t.repeat_byte, t.old_code, t.final_char, t.first_code, t.stack_depth,
                t.read_half, t.additions_left, t.bit_buffer, t.bit_count, t.ended, t.table_hash);
  return s;
}

// Runs both ways and compares everything; returns the block run.
ChainRun expect_same(const std::vector<Entry>& entries, const std::string& label,
                     const Bytes& after = hex("1A 00 55 AA 90 07 13"), bool from_file = false) {
  TempDir dir;
  ChainRun result;
  for (bool to_out : {true, false}) {
    ChainRun block = run_chain(dir, entries, true, to_out, after, from_file);
    ChainRun bytes = run_chain(dir, entries, false, to_out, after, from_file);
    EXPECT_EQ(block.ended, bytes.ended) << label;
    EXPECT_TRUE(block.out == bytes.out) << label << ": " << block.out.size() << " vs "
                                        << bytes.out.size() << " bytes out";
    EXPECT_EQ(block.traces.size(), bytes.traces.size()) << label;
    for (size_t i = 0; i < block.traces.size() && i < bytes.traces.size(); ++i) {
      // An entry that ends the run is compared on what the program still shows of it: its
      // status and the bytes (and checksum) produced before the end; the block chain may
      // stand mid-block.
      if (block.ended && i + 1 == block.traces.size()) {
        EXPECT_EQ(block.traces[i].status, bytes.traces[i].status) << label << " entry " << i;
        EXPECT_EQ(block.traces[i].crc, bytes.traces[i].crc) << label << " entry " << i;
        continue;
      }
      EXPECT_EQ(describe(block.traces[i]), describe(bytes.traces[i])) << label << " entry " << i;
    }
    if (to_out) result = block;
  }
  return result;
}

Bytes crunch_with(const Bytes& data, LzwHash hash) {
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  crunch_start_hash(crunch_encoder, hash);
  for (uint8_t b : data) crunch_byte(crunch_encoder, b, &out);
  crunch_finish(crunch_encoder, &out);
  close_out(out);
  return sink;
}

// The packed body of `data` under `method`.
Bytes pack_as(int method, const Bytes& data) {
  switch (method) {
    case 3: return ncr_encode(data);
    case 4: return squeeze_for_test(ncr_encode(data));
    case 5: return crunch_with(data, mid_square_hash);
    case 6: return crunch_with(ncr_encode(data), mid_square_hash);
    case 7: return crunch_with(ncr_encode(data), multiplicative_hash);
    default: return data;
  }
}

Bytes sample(int kind, size_t n, uint32_t seed) {
  switch (kind) {
    case 0: return text_like(n, seed);
    case 1: return runs_data(n, seed);
    case 2: return random_bytes(n, seed);
    default: {  // text with runs and 0x90s mixed in
      Bytes t = text_like(n / 2, seed);
      Bytes r = runs_data(n - n / 2, seed + 1);
      t.insert(t.end(), r.begin(), r.end());
      return t;
    }
  }
}

const int METHODS[] = {1, 2, 3, 4, 5, 6, 7};

TEST(UnpackBlocks, ValidStreamsOfEveryMethodAndSize) {
  for (int method : METHODS)
    for (int kind = 0; kind < 4; ++kind)
      for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{5000}, size_t{150000}}) {
        Bytes data = sample(kind, n, static_cast<uint32_t>(method * 131 + kind * 7 + n));
        Entry e{method, pack_as(method, data), -1, crc_of(data)};
        ChainRun r = expect_same({e}, "method " + std::to_string(method) + " kind " +
                                          std::to_string(kind) + " n " + std::to_string(n));
        ASSERT_EQ(r.traces.size(), 1u);
        if (n == 0 && method >= 5) continue;  // an empty input crunches to one stale code
        EXPECT_EQ(r.out, data);
        EXPECT_EQ(r.traces[0].status, static_cast<int>(UnpackStatus::OK));
      }
}

// More than a stream buffer from a file: the decoders meet refills in mid-entry.
TEST(UnpackBlocks, EntriesLargerThanTheStreamBuffer) {
  Bytes data = sample(3, 1800000, 77);
  Bytes noise = random_bytes(1200000, 78);
  for (int method : METHODS) {
    const Bytes& d = method == 5 || method == 2 ? noise : data;
    Entry e{method, pack_as(method, d), -1, crc_of(d)};
    ChainRun r = expect_same({e}, "method " + std::to_string(method), {}, true);
    EXPECT_EQ(r.out, d) << method;
  }
}

// Damaged streams: flipped bytes, cut bodies, budgets too small or too large (reading on into
// the bytes after the entry), and plain random bytes. Fatal ends (invalid decode trees, strings
// too long for the stack) must match too.
TEST(UnpackBlocks, DamagedStreams) {
  TestRng rng(2024);
  for (int round = 0; round < 12; ++round)
    for (int method : METHODS) {
      Bytes data = sample(round % 4, 2000 + rng.below(30000), rng.next());
      Bytes body = pack_as(method, data);
      switch (round % 4) {
        case 0:
          for (int k = 0; k < 1 + round; ++k)
            if (!body.empty()) body[rng.below(static_cast<uint32_t>(body.size()))] ^= 1 << rng.below(8);
          break;
        case 1: body.resize(body.size() / 3); break;
        case 2: body = random_bytes(body.size() / 2 + 3, rng.next()); break;
        default:
          if (method == 4 && body.size() > 6) body[2 + rng.below(4)] ^= 0x80;  // a leaf or node word
          break;
      }
      int64_t budget = round % 4 == 3 ? static_cast<int64_t>(body.size()) + rng.below(50) - 25 : -1;
      Entry e{method, body, budget, crc_of(data)};
      expect_same({e}, "round " + std::to_string(round) + " method " + std::to_string(method),
                  random_bytes(600, rng.next()));
    }
}

// The file ends before packed_size bytes: the read that meets the end is charged as well.
TEST(UnpackBlocks, FileEndsInsideTheEntry) {
  Bytes data = sample(3, 9000, 31);
  for (int method : METHODS) {
    Bytes body = pack_as(method, data);
    int64_t size = static_cast<int64_t>(body.size());
    body.resize(body.size() / 2);
    for (bool from_file : {false, true}) {
      ChainRun r = expect_same({Entry{method, body, size, crc_of(data)}},
                               "method " + std::to_string(method), {}, from_file);
      ASSERT_EQ(r.traces.size(), 1u);
      EXPECT_EQ(r.traces[0].status, static_cast<int>(UnpackStatus::BAD_CRC));
    }
  }
}

TEST(UnpackBlocks, RandomSqueezeTreesIncludingInvalidCounts) {
  TestRng rng(99);
  for (int k = 0; k < 16; ++k) {
    Bytes body = random_bytes(3000, rng.next());
    if (k % 4 != 0) {  // a valid node count, a random tree: leaves above 256 among them
      int count = static_cast<int>(rng.below(257));
      body[0] = static_cast<uint8_t>(count);
      body[1] = static_cast<uint8_t>(count >> 8);
    }
    ChainRun r = expect_same({Entry{4, body, -1, 0}}, "tree " + std::to_string(k));
    if (k % 4 != 0) {
      EXPECT_FALSE(r.ended);
    }
  }
}

// Entries large enough for the two-symbol table, under random and damaged trees of every
// size (small ones give short codes, so most lookups take two symbols), and valid streams.
TEST(UnpackBlocks, LargeSqueezedEntriesTakingTwoSymbolsAtOnce) {
  TestRng rng(123);
  for (int k = 0; k < 12; ++k) {
    Bytes body = random_bytes(40000, rng.next());
    int count = k < 6 ? 1 + k : static_cast<int>(rng.below(257));
    body[0] = static_cast<uint8_t>(count);
    body[1] = static_cast<uint8_t>(count >> 8);
    for (int i = 0; i < count && k < 6; ++i)  // children among the first few nodes and leaves
      for (int c = 0; c < 2; ++c) {
        int16_t v = rng.below(3) == 0 ? static_cast<int16_t>(rng.below(static_cast<uint32_t>(count)))
                                      : static_cast<int16_t>(-1 - static_cast<int>(rng.below(260)));
        body[2 + 4 * i + 2 * c] = static_cast<uint8_t>(v);
        body[3 + 4 * i + 2 * c] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      }
    expect_same({Entry{4, body, -1, 0}}, "large tree " + std::to_string(k), {}, k % 2 == 0);
  }
  Bytes text = text_like(200000, 77);
  Bytes squeezed = squeeze_for_test(ncr_encode(text));
  expect_same({Entry{4, squeezed, -1, crc_of(text)}}, "large text", {}, true);
}

// A string that cycles through its own slot: "Stack overflow" after the bytes decoded before
// it have been written, in both chains.
TEST(UnpackBlocks, StackOverflowAfterTheSameBytes) {
  int s = -1, x = -1;
  auto t = std::make_unique<LzwTable>();
  ASSERT_TRUE(find_self_looping_slot(*t, s, x));
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  CodeWriter w;
  // Some ordinary codes first, then the cycle.
  for (int c : {lzw_lookup(*t, NO_PREDECESSOR, 'A'), lzw_lookup(*t, NO_PREDECESSOR, 'B'), s,
                lzw_lookup(*t, NO_PREDECESSOR, x), s})
    write_code(w, &out, c);
  flush_codes(w, &out);
  close_out(out);
  for (int method : {5, 6}) {
    ChainRun r = expect_same({Entry{method, sink, -1, 0}}, "method " + std::to_string(method));
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.traces.back().status, static_cast<int>(UnpackStatus::STACK_OVERFLOW));
    EXPECT_FALSE(r.out.empty());
  }
}

// repeat_byte carries from one entry to the next; a lone 0x90 at the end of an entry is
// dropped; a damaged entry leaves the stream where the next one is read from.
TEST(UnpackBlocks, NcrStateAcrossEntries) {
  Bytes text = text_like(3000, 5);
  text.push_back('Q');
  std::vector<std::vector<Entry>> runs = {
      {{3, hex("41 42 90"), -1, 0}, {3, hex("90 05 43"), -1, 0}},
      {{6, pack_as(6, text), -1, crc_of(text)}, {4, squeeze_for_test(hex("90 09 41")), -1, 0}},
      {{4, pack_as(4, text), -1, 0}, {7, crunch_with(hex("90 20"), multiplicative_hash), -1, 0}},
      {{3, ncr_encode(text), 100, 0}, {6, crunch_with(hex("90 04 90"), mid_square_hash), -1, 0},
       {3, hex("90 03"), -1, 0}},
      {{5, random_bytes(900, 3), -1, 0}, {6, random_bytes(700, 4), -1, 0}, {4, hex("00 00"), -1, 0}},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    ChainRun r = expect_same(runs[i], "run " + std::to_string(i));
    EXPECT_EQ(r.traces.size(), runs[i].size());
  }
}

// A checksum that does not match: every byte is out, then the status says so (the command's
// warning follows the bytes: see the command-line tests of shared output).
TEST(UnpackBlocks, ChecksumMismatchAfterTheBytes) {
  Bytes data = text_like(2000, 8);
  for (int method : METHODS) {
    ChainRun r = expect_same({Entry{method, pack_as(method, data), -1, static_cast<uint16_t>(crc_of(data) ^ 1)}},
                             "method " + std::to_string(method));
    ASSERT_EQ(r.traces.size(), 1u);
    EXPECT_EQ(r.traces[0].status, static_cast<int>(UnpackStatus::BAD_CRC));
    EXPECT_EQ(r.out, data);
  }
}

TEST(NcrDecodeBlock, SplitAnywhereGivesTheByteRoutineResult) {
  Bytes ncr = ncr_encode(sample(3, 20000, 12));
  ncr.push_back(0x90);  // ends in state 1
  auto d = std::make_unique<NcrDecoder>();
  Bytes want;
  uint16_t want_crc = 0;
  {
    OutStream out;
    open_memory_out(out, want);
    d->state = 0;
    d->repeat_byte = 0x33;
    UnpackOutput o{0, &out};
    for (uint8_t b : ncr) ncr_put_byte(*d, b, o);
    close_out(out);
    want_crc = o.crc;
  }
  const uint16_t want_state = d->state, want_repeat = d->repeat_byte;
  TestRng rng(4);
  for (int k = 0; k < 20; ++k) {
    Bytes got;
    OutStream out;
    open_memory_out(out, got);
    d->state = 0;
    d->repeat_byte = 0x33;
    UnpackOutput o{0, &out};
    for (size_t i = 0; i < ncr.size();) {
      size_t n = std::min<size_t>(ncr.size() - i, k == 0 ? 1 : rng.below(700));
      ncr_decode_block(*d, ncr.data() + i, n, o);
      i += n;
    }
    close_out(out);
    EXPECT_EQ(got, want) << k;
    EXPECT_EQ(o.crc, want_crc) << k;
    EXPECT_EQ(d->state, want_state) << k;
    EXPECT_EQ(d->repeat_byte, want_repeat) << k;
  }
}

}  // namespace
