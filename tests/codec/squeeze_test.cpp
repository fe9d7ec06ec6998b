// Squeeze encoder: exact bodies, weight scaling, the length limit of 16 bits, the exact size
// prediction, and round trips through a small bit-walking decoder written here from the
// stream format (tree words, then code bits from bit 0 of each byte upward).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/ncr.h"
#include "codec/squeeze.h"
#include "support/reference/squeeze.h"
#include "support/test_util.h"

namespace {

// The encoder the tests here run (a caller owns its own).
SqueezeEncoder squeeze_encoder;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The analysis pass: counts the NCR stream of `input` and returns the prediction.
int32_t count_and_plan(const Bytes& input) {
  InStream in;
  open_memory_in(in, input.data(), input.size());
  NcrByteEncoder ncr;
  squeeze_start(squeeze_encoder);
  for (int c; (c = ncr_next_byte(ncr, in)) >= 0;) squeeze_count(squeeze_encoder, static_cast<int16_t>(c));
  return squeeze_plan(squeeze_encoder);
}

// The writing pass over the same input, after count_and_plan.
Bytes write_body(const Bytes& input, int32_t* written) {
  InStream in;
  open_memory_in(in, input.data(), input.size());
  Bytes body;
  OutStream out;
  open_memory_out(out, body);
  *written = squeeze_write(squeeze_encoder, in, out);
  close_out(out);
  return body;
}

struct Squeezed {
  int32_t predicted;
  int32_t written;
  Bytes body;
};

Squeezed squeeze(const Bytes& input) {
  Squeezed r;
  r.predicted = count_and_plan(input);
  r.body = write_body(input, &r.written);
  return r;
}

Bytes ncr_stream(const Bytes& input) {
  InStream in;
  open_memory_in(in, input.data(), input.size());
  NcrByteEncoder ncr;
  Bytes out;
  for (int c; (c = ncr_next_byte(ncr, in)) >= 0;) out.push_back(static_cast<uint8_t>(c));
  return out;
}

int word_at(const Bytes& b, size_t at) {
  return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}

// Decodes a squeezed body and checks what the writer promises: N in 0..256, children after
// their parent, codes of at most 16 bits, SQUEEZE_EOF at the end, zero padding, no extra byte.
Bytes reference_decode(const Bytes& body) {
  Bytes out;
  if (body.size() < 2) {
    ADD_FAILURE() << "body shorter than its node count";
    return out;
  }
  int n = word_at(body, 0);
  if (n < 0 || n > 256 || body.size() < 2 + 4 * static_cast<size_t>(n)) {
    ADD_FAILURE() << "bad node count " << n;
    return out;
  }
  if (n == 0) {
    EXPECT_EQ(body.size(), 2u) << "an empty tree has no code bits";
    return out;
  }
  std::vector<int> left(n), right(n);
  for (int i = 0; i < n; ++i) {
    left[i] = word_at(body, 2 + 4 * i);
    right[i] = word_at(body, 4 + 4 * i);
    for (int c : {left[i], right[i]})
      if (c >= 0 && (c <= i || c >= n)) {
        ADD_FAILURE() << "node " << i << " names node " << c;
        return out;
      }
  }
  size_t pos = 2 + 4 * static_cast<size_t>(n);
  int bit_index = 8;
  int byte = 0;
  for (;;) {
    int v = 0;
    int length = 0;
    while (v >= 0) {
      if (bit_index == 8) {
        if (pos == body.size()) {
          ADD_FAILURE() << "code bits end before SQUEEZE_EOF";
          return out;
        }
        byte = body[pos++];
        bit_index = 0;
      }
      int bit = (byte >> bit_index++) & 1;
      v = bit ? right[v] : left[v];
      ++length;
    }
    EXPECT_LE(length, SQUEEZE_MAX_CODE);
    int symbol = ~v;
    if (symbol == SQUEEZE_EOF) break;
    EXPECT_LT(symbol, 256);
    out.push_back(static_cast<uint8_t>(symbol));
  }
  EXPECT_EQ(byte >> bit_index, 0) << "padding bits after SQUEEZE_EOF";
  EXPECT_EQ(pos, body.size()) << "bytes after the last code byte";
  return out;
}

// Checks one input end to end: prediction == written == body size, and the body decodes to
// the file's NCR stream.
void expect_round_trip(const Bytes& input) {
  Squeezed s = squeeze(input);
  EXPECT_EQ(s.predicted, static_cast<int32_t>(s.body.size()));
  EXPECT_EQ(s.written, static_cast<int32_t>(s.body.size()));
  EXPECT_EQ(reference_decode(s.body), ncr_stream(input));
}

int longest_code() {
  return *std::max_element(std::begin(squeeze_encoder.code_length),
                           std::end(squeeze_encoder.code_length));
}

Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Bytes in which every pair of neighbours differs and 0x90 never occurs, so that the NCR
// stream is the input itself: one byte `first + i` for each count[i], spread out.
Bytes spread_without_runs(const std::vector<uint32_t>& counts, uint8_t first) {
  Bytes grouped;
  for (size_t i = 0; i < counts.size(); ++i) grouped.insert(grouped.end(), counts[i], static_cast<uint8_t>(first + i));
  // Even positions first, then odd ones: neighbours lie half the length apart in `grouped`,
  // which no group spans while the largest count is at most half the total.
  Bytes out(grouped.size());
  size_t k = 0;
  for (size_t start = 0; start < 2; ++start)
    for (size_t p = start; p < out.size(); p += 2) out[p] = grouped[k++];
  return out;
}

// The bodies worked out by hand: the empty tree, the tie rules of the heap (equal weight and
// depth stays put, the left child wins ties, the shallower of equal weights is less).
TEST(Squeeze, WritesExactBodies) {
  struct Case {
    const char* input;
    const char* body;
  };
  const Case cases[] = {
      {"", "00 00"},
      {"A", "01 00 BE FF FF FE 02"},
      {"ABB", "02 00 BD FF 01 00 BE FF FF FE 31"},
      {"ABC", "03 00 01 00 02 00 BD FF BC FF BE FF FF FE E1"},
  };
  // A large file first: nothing of it may carry over into the next files.
  std::mt19937 rng(7);
  squeeze(random_bytes(rng, 20000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Squeezed s = squeeze(text_bytes(c.input));
    EXPECT_EQ(to_hex(s.body), to_hex(hex(c.body)));
    EXPECT_EQ(s.predicted, static_cast<int32_t>(hex(c.body).size()));
    EXPECT_EQ(s.written, s.predicted);
  }
}

TEST(Squeeze, CodesFollowTreeBranches) {
  count_and_plan(text_bytes("ABB"));
  const SqueezeEncoder& e = squeeze_encoder;
  EXPECT_EQ(e.tree_root, 258);
  EXPECT_EQ(e.code_length['B'], 1);
  EXPECT_EQ(e.code_bits['B'], 0b0);
  EXPECT_EQ(e.code_length['A'], 2);
  EXPECT_EQ(e.code_bits['A'], 0b01);  // 1 at the root, then 0
  EXPECT_EQ(e.code_length[SQUEEZE_EOF], 2);
  EXPECT_EQ(e.code_bits[SQUEEZE_EOF], 0b11);
  EXPECT_EQ(e.code_length['C'], 0);
}

TEST(Squeeze, ScalesWeights) {
  struct Case {
    const char* what;
    uint16_t ceiling;
    std::vector<uint16_t> before;  // weights of symbols 0, 1, 2, ...
    std::vector<uint16_t> after;
  };
  const Case cases[] = {
      {"total within the ceiling", 65535, {0, 1, 65534}, {0, 1, 65534}},
      // One carry: divisor 2; the 1 is raised to 2, which makes a second carry: divisor 3.
      {"raised weights are counted again", 65535, {65535, 65535, 1}, {21845, 21845, 1}},
      {"zero stays zero", 65535, {40000, 0, 40000}, {20000, 0, 20000}},
      {"later ceiling halves once", 4, {1, 3, 4, 0}, {1, 1, 2, 0}},
      {"later ceiling, total equal to it", 8, {1, 3, 4}, {1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    squeeze_start(squeeze_encoder);
    for (size_t s = 0; s < c.before.size(); ++s) squeeze_encoder.nodes[s].weight = c.before[s];
    scale_weights(squeeze_encoder, c.ceiling);
    for (size_t s = 0; s < c.after.size(); ++s)
      EXPECT_EQ(squeeze_encoder.nodes[s].weight, c.after[s]) << "symbol " << s;
  }
}

TEST(Squeeze, WeightSaturatesButPredictionStaysExact) {
  Bytes input;
  for (int i = 0; i < 70000; ++i) {
    input.push_back('A');
    input.push_back(i % 2 ? 'B' : 'C');
  }
  InStream in;
  open_memory_in(in, input.data(), input.size());
  NcrByteEncoder ncr;
  squeeze_start(squeeze_encoder);
  for (int c; (c = ncr_next_byte(ncr, in)) >= 0;) squeeze_count(squeeze_encoder, static_cast<int16_t>(c));
  EXPECT_EQ(squeeze_encoder.nodes['A'].weight, 65535);
  EXPECT_EQ(squeeze_encoder.symbol_count['A'], 70000u);
  int32_t predicted = squeeze_plan(squeeze_encoder);
  int32_t written = 0;
  Bytes body = write_body(input, &written);
  EXPECT_EQ(predicted, static_cast<int32_t>(body.size()));
  EXPECT_EQ(written, predicted);
  EXPECT_EQ(reference_decode(body), ncr_stream(input));
}

// Counts 1, 2, 3, 5, 8, ... make the deepest Huffman tree: n values (plus SQUEEZE_EOF of
// weight 1) need a code of n bits.
std::vector<uint32_t> fibonacci_counts(int n) {
  std::vector<uint32_t> f = {1, 2};
  while (static_cast<int>(f.size()) < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
  f.resize(n);
  return f;
}

TEST(Squeeze, SixteenFibonacciCountsFitAtFirstAttempt) {
  std::vector<uint32_t> counts = fibonacci_counts(16);
  ASSERT_EQ(counts.back(), 1597u);
  squeeze_start(squeeze_encoder);
  for (size_t i = 0; i < counts.size(); ++i)
    for (uint32_t k = 0; k < counts[i]; ++k) squeeze_count(squeeze_encoder, static_cast<int16_t>('a' + i));
  squeeze_plan(squeeze_encoder);
  EXPECT_EQ(longest_code(), 16);
  for (size_t i = 0; i < counts.size(); ++i)  // not scaled: the first attempt succeeded
    EXPECT_EQ(squeeze_encoder.nodes['a' + i].weight, counts[i]);
  expect_round_trip(spread_without_runs(counts, 'a'));
}

TEST(Squeeze, SeventeenFibonacciCountsNeedTheFifthAttempt) {
  std::vector<uint32_t> counts = fibonacci_counts(17);
  ASSERT_EQ(counts.back(), 2584u);
  squeeze_start(squeeze_encoder);
  for (size_t i = 0; i < counts.size(); ++i)
    for (uint32_t k = 0; k < counts[i]; ++k) squeeze_count(squeeze_encoder, static_cast<int16_t>('a' + i));
  squeeze_plan(squeeze_encoder);
  EXPECT_EQ(longest_code(), 14);
  // The total 6764 passes the ceilings 65535 to 8191 unchanged; 4095 halves it once (a 1
  // is raised to 2 first), and the next ceiling would have halved it again.
  for (size_t i = 0; i < counts.size(); ++i)
    EXPECT_EQ(squeeze_encoder.nodes['a' + i].weight, std::max<uint32_t>(counts[i], 2) / 2);
  EXPECT_EQ(squeeze_encoder.nodes[SQUEEZE_EOF].weight, 1);
  expect_round_trip(spread_without_runs(counts, 'a'));
}

TEST(Squeeze, AllByteValuesMakeTheLargestTree) {
  Bytes input(256);
  for (int i = 0; i < 256; ++i) input[i] = static_cast<uint8_t>(i);
  Squeezed s = squeeze(input);
  ASSERT_GE(s.body.size(), 2u);
  EXPECT_EQ(word_at(s.body, 0), 256);
  expect_round_trip(input);
}

TEST(Squeeze, PredictionDoesNotWrapForHugeCounts) {
  squeeze_start(squeeze_encoder);
  for (int16_t c : {'A', 'B'}) squeeze_count(squeeze_encoder, c);
  // Two billion A's, as a file of that size would count them; A gets a 2-bit code, so the
  // bits (2^32 + 3) exceed 32 bits.
  squeeze_encoder.symbol_count['A'] = 0x80000000u;
  int32_t predicted = squeeze_plan(squeeze_encoder);
  EXPECT_EQ(squeeze_encoder.code_length['A'], 2);
  EXPECT_EQ(predicted, (0x100000003LL + 7) / 8 + 2 + 4 * 2);
}

TEST(Squeeze, RandomAndSkewedInputsRoundTrip) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    size_t n = rng() % (round < 100 ? 64 : 6000);
    Bytes input(n);
    switch (round % 4) {
      case 0:  // uniform
        for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
        break;
      case 1: {  // geometric: long codes for the rare values
        std::geometric_distribution<int> g(0.3);
        for (uint8_t& b : input) b = static_cast<uint8_t>(g(rng));
        break;
      }
      case 2:  // a small alphabet with runs and 0x90
        for (uint8_t& b : input) b = static_cast<uint8_t>(0x8E + rng() % 4);
        break;
      default: {  // one value dominating a few others
        for (uint8_t& b : input) b = (rng() % 64) ? 'x' : static_cast<uint8_t>('a' + rng() % 8);
        break;
      }
    }
    expect_round_trip(input);
    EXPECT_LE(longest_code(), SQUEEZE_MAX_CODE);
  }
}

// Weights skewed far past 16 bits of depth: exponential counts over 40 values.
TEST(Squeeze, SteepCountsAreLimitedTo16Bits) {
  std::vector<uint32_t> counts;
  for (int i = 0; i < 40; ++i) counts.push_back(1u << (i / 2));
  squeeze_start(squeeze_encoder);
  for (size_t i = 0; i < counts.size(); ++i)
    for (uint32_t k = 0; k < counts[i]; ++k) squeeze_count(squeeze_encoder, static_cast<int16_t>(i));
  int32_t predicted = squeeze_plan(squeeze_encoder);
  EXPECT_LE(longest_code(), SQUEEZE_MAX_CODE);
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_GE(squeeze_encoder.code_length[i], 1);
  EXPECT_GT(predicted, 0);
}

}  // namespace

// A stream coded in pieces, each from bit 0, and joined at the bit where the one before ends,
// gives the bytes of coding it in one go: for pieces of 0 to 4096 NCR bytes and long ones,
// with codes of every length up to 16 bits (so every offset of a join within a byte).
TEST(Squeeze, PiecesJoinedAtTheirBitOffsetsEqualOnePass) {
  std::mt19937 rng(77);
  std::geometric_distribution<int> g(0.12);
  Bytes input(3 << 20);
  for (uint8_t& b : input) b = static_cast<uint8_t>(g(rng));
  count_and_plan(input);
  EXPECT_EQ(longest_code(), SQUEEZE_MAX_CODE);
  const Bytes ncr = ncr_stream(input);
  auto code_end = [](SqueezeBits& b, Bytes& out) {
    uint8_t end[8];
    const size_t n = squeeze_code_end(squeeze_encoder, b, end);
    out.insert(out.end(), end, end + n);
  };
  Bytes whole(squeeze_code_room(ncr.size()));
  SqueezeBits one;
  whole.resize(squeeze_code_block(squeeze_encoder, one, ncr.data(), ncr.size(), whole.data()));
  code_end(one, whole);
  for (size_t largest : {size_t{1}, size_t{9}, size_t{4096}, size_t{700000}}) {
    SCOPED_TRACE(largest);
    Bytes joined;
    SqueezeBits waiting;
    for (size_t at = 0; at < ncr.size();) {
      const size_t n = std::min<size_t>(rng() % (largest + 1), ncr.size() - at);
      Bytes piece(squeeze_code_room(n));
      SqueezeBits tail;
      piece.resize(squeeze_code_block(squeeze_encoder, tail, ncr.data() + at, n, piece.data()));
      Bytes out(piece.size() + 8);
      out.resize(squeeze_join_piece(waiting, piece.data(), piece.size(), tail, out.data()));
      joined.insert(joined.end(), out.begin(), out.end());
      at += n;
    }
    code_end(waiting, joined);
    ASSERT_EQ(joined.size(), whole.size());
    EXPECT_TRUE(joined == whole);
  }
}
