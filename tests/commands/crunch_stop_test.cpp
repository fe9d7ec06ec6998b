// The analysis stops crunching a kept NCR stream as soon as the crunch cannot win, and the
// entry is the one the whole crunch gives: for files where crunching wins by a little, ties
// and loses by a little, against squeezing, packing and storing, in memory or through the
// work file, on one thread or several.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "codec/squeeze.h"
#include "commands/entries.h"
#include "support/codec_data.h"
#include "support/test_util.h"
#include "pack_fixture.h"

namespace {

const auto packer = make_packer();

struct Packed {
  PackResult result;
  Bytes body;
  bool stopped = false;
};

// `whole`: the path without the stop (the analysis crunches to the end).
Packed pack_with(const Bytes& data, int threads, int64_t memory_bound, bool whole,
                 size_t step = CRUNCH_STOP_STEP) {
  InStream in;
  open_memory_in(in, data.data(), data.size());
  Packed p;
  OutStream out;
  open_memory_out(out, p.body);
  PackSeam seam;
  seam.crunch_memory_bound = memory_bound;
  int64_t measured = -1;
  if (whole) seam.crunched_measured = &measured;
  seam.crunch_stopped = &p.stopped;
  seam.crunch_stop_step = step;
  PackSettings settings = pack_settings(nullptr, nullptr);
  settings.notes.emit = nullptr;
  settings.threads = threads;
  p.result = pack_file(*packer, in, out, settings, &seam);
  close_out(out);
  return p;
}

// The crunched size less the largest one that still wins (by the choice's rule: crunching
// wins a tie with squeezing or packing and loses one with storing), from the test's own
// encoders: below 1 crunching wins.
int64_t margin(const Bytes& data) {
  const Bytes ncr = ncr_encode(data);
  const auto q = std::make_unique<SqueezeEncoder>();
  squeeze_start(*q);
  for (uint8_t b : ncr) squeeze_count(*q, b);
  const int64_t squeezed = squeeze_plan(*q);
  const int64_t packed = static_cast<int64_t>(ncr.size());
  const int64_t length = static_cast<int64_t>(data.size());
  int64_t limit = packed < squeezed ? packed : squeezed;
  if (length - 1 < limit) limit = length - 1;
  return static_cast<int64_t>(crunch_by_table(ncr).size()) - limit;
}

Bytes joined(const Bytes& a, const Bytes& b, size_t k) {
  Bytes d = a;
  d.insert(d.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(k));
  return d;
}

// A start that crunching codes well followed by the first k bytes of a tail that it codes
// worse than `rival`: the k near the crossing (found by halving, then looked through
// byte by byte) whose margin is the one asked for.
size_t tail_with_margin(const Bytes& start, const Bytes& tail, int64_t want) {
  size_t lo = 0, hi = tail.size();  // margin(lo) < 1 <= margin(hi)
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    (margin(joined(start, tail, mid)) < 1 ? lo : hi) = mid;
  }
  for (size_t k = lo > 40 ? lo - 40 : 0; k < hi + 40 && k <= tail.size(); ++k)
    if (margin(joined(start, tail, k)) == want) return k;
  ADD_FAILURE() << "no tail gives a margin of " << want;
  return hi;
}

// The bytes 0..255 in a shuffled order, again and again: every byte equally often (nothing
// for squeezing, and no 0x90 run for packing), but strings that crunching learns.
Bytes shuffled_cycle(size_t n) {
  TestRng r(21);
  uint8_t order[256];
  for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
  for (int i = 255; i > 0; --i) std::swap(order[i], order[r.below(static_cast<uint32_t>(i + 1))]);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = order[i % 256];
  return b;
}

// Letters of a 16-letter alphabet at random: squeezing codes them in about 4 bits.
Bytes skewed_letters(size_t n) {
  TestRng r(22);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>('a' + r.below(16));
  return b;
}

class CrunchStop : public PackDefaults {};

TEST_F(CrunchStop, StoppedCrunchGivesTheEntryOfTheWholeCrunch) {
  struct Rival {
    const char* what;
    Bytes start, tail;
    int method;  // what wins once crunching loses
  };
  // Each start is long enough that the string table fills early in it, and each file
  // gives some 100,000 codes or more.
  const Rival rivals[] = {
      {"squeezing", text_like(150000, 23), skewed_letters(400000), METHOD_SQUEEZED},
      {"packing", shuffled_cycle(120000), noise_and_zero_runs(600000), METHOD_PACKED},
      {"storing", shuffled_cycle(100000), random_bytes(400000, 24), METHOD_STORED},
  };
  struct Margin {
    const char* what;
    int64_t margin;
  };
  const Margin margins[] = {{"wins by a byte", -1}, {"ties", 0}, {"loses by a byte", 1},
                            {"loses by two bytes", 2}, {"loses clearly", 0}};
  for (const Rival& r : rivals) {
    for (const Margin& m : margins) {
      const bool clearly = &m == &margins[4];
      const size_t k = clearly ? r.tail.size() : tail_with_margin(r.start, r.tail, m.margin);
      const Bytes data = joined(r.start, r.tail, k);
      const int64_t by = margin(data);
      ASSERT_TRUE(clearly ? by > 10000 : by == m.margin) << r.what << ", " << m.what << ": " << by;
      // Against storing a tie is a loss: the file's length wins it.
      const bool crunch_wins = by < 1;
      struct Way {
        int threads;
        int64_t bound;  // 0: through the work file
        size_t step;    // between weighings
      };
      const Way ways[] = {{1, CRUNCH_MEMORY_BOUND, CRUNCH_STOP_STEP}, {1, 0, 1},
                          {1, CRUNCH_MEMORY_BOUND, 1000}, {4, CRUNCH_MEMORY_BOUND, CRUNCH_STOP_STEP},
                          {4, 0, CRUNCH_STOP_STEP}};
      for (const Way& w : ways) {
        const std::string at = std::string(r.what) + ", " + m.what + ", " +
                               std::to_string(w.threads) + " threads, bound " +
                               std::to_string(w.bound) + ", step " + std::to_string(w.step);
        const Packed whole = pack_with(data, w.threads, w.bound, true);
        const Packed fast = pack_with(data, w.threads, w.bound, false, w.step);
        EXPECT_EQ(whole.result.method, crunch_wins ? METHOD_CRUNCHED : r.method) << at;
        EXPECT_FALSE(whole.stopped) << at;
        EXPECT_EQ(fast.stopped, !crunch_wins) << at;
        EXPECT_TRUE(fast.result.consistent) << at;
        EXPECT_EQ(fast.result.method, whole.result.method) << at;
        EXPECT_EQ(fast.result.packed_size, whole.result.packed_size) << at;
        EXPECT_EQ(fast.result.crc, whole.result.crc) << at;
        EXPECT_EQ(fast.result.unpacked_size, whole.result.unpacked_size) << at;
        EXPECT_TRUE(fast.body == whole.body) << at;
      }
    }
  }
}

// A stream that outgrows the memory it may be kept in is crunched as it is read, the part
// kept so far first: the same entry, and no stop.
TEST_F(CrunchStop, StreamPastItsBoundCrunchesAsItIsRead) {
  const Bytes data = joined(text_like(150000, 25), skewed_letters(300000), 300000);
  for (int64_t ncr_bound : {int64_t{0}, int64_t{100000}, int64_t{449999}}) {
    InStream in;
    open_memory_in(in, data.data(), data.size());
    Bytes body;
    OutStream out;
    open_memory_out(out, body);
    PackSeam seam;
    seam.ncr_memory_bound = ncr_bound;
    bool stopped = true;
    seam.crunch_stopped = &stopped;
    PackSettings settings = pack_settings(nullptr, nullptr);
    settings.notes.emit = nullptr;
    const PackResult r = pack_file(*packer, in, out, settings, &seam);
    close_out(out);
    const Packed whole = pack_with(data, 1, CRUNCH_MEMORY_BOUND, true);
    EXPECT_FALSE(stopped) << ncr_bound;
    EXPECT_EQ(r.method, whole.result.method) << ncr_bound;
    EXPECT_EQ(r.packed_size, whole.result.packed_size) << ncr_bound;
    EXPECT_TRUE(body == whole.body) << ncr_bound;
  }
}

}  // namespace
