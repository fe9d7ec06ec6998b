#include "codec/unsqueeze.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/codec_data.h"
#include "support/reference/unsqueeze.h"
#include "support/test_util.h"

namespace {

// The decoder the tests run, kept from test to test as from entry to entry.
auto decoder = std::make_unique<UnsqueezeDecoder>();

struct Decoded {
  bool started = false;      // the node count was valid
  std::vector<int> symbols;  // up to and including the first -1
  int64_t position;          // stream position after the end
  uint32_t packed_left;
};

// Runs unsqueeze over `data` (the count, the tree and the code bytes) with the given
// packed_size; the stream may hold bytes beyond it.
Decoded run_unsqueeze(const Bytes& data, uint32_t packed_size) {
  InStream in;
  open_memory_in(in, data.data(), data.size());
  uint32_t packed_left = packed_size;
  Decoded d;
  d.started = unsqueeze_start(*decoder, in, packed_left);
  for (; d.started;) {
    int s = unsqueeze_next(*decoder, in, packed_left);
    d.symbols.push_back(s);
    if (s < 0) break;
  }
  d.position = in_tell(in);
  d.packed_left = packed_left;
  return d;
}

TEST(Unsqueeze, WorkedExamples) {
  struct Case {
    const char* stream;
    std::vector<int> symbols;
  };
  const Case cases[] = {
      {"01 00 BE FF FF FE 02", {0x41, -1}},
      {"02 00 BD FF 01 00 BE FF FF FE 31", {0x41, 0x42, 0x42, -1}},
      {"00 00", {-1}},
  };
  for (const auto& c : cases) {
    Bytes b = hex(c.stream);
    Decoded d = run_unsqueeze(b, static_cast<uint32_t>(b.size()));
    EXPECT_EQ(d.symbols, c.symbols) << c.stream;
    EXPECT_EQ(d.position, static_cast<int64_t>(b.size())) << c.stream;
  }
}

TEST(Unsqueeze, EmptyTreeWithMoreBytesReadsOneByte) {
  Bytes b = hex("00 00 55 66 77");
  Decoded d = run_unsqueeze(b, static_cast<uint32_t>(b.size()));
  EXPECT_EQ(d.symbols, std::vector<int>{-1});
  EXPECT_EQ(d.position, 3);
}

TEST(Unsqueeze, NodeCount256IsAccepted) {
  Bytes b = hex("00 01");
  for (int i = 0; i < 256; ++i) {
    Bytes node = hex("FF FE FF FE");  // both children SQUEEZE_EOF
    b.insert(b.end(), node.begin(), node.end());
  }
  b.push_back(0x00);
  EXPECT_EQ(run_unsqueeze(b, static_cast<uint32_t>(b.size())).symbols, std::vector<int>{-1});
}

TEST(Unsqueeze, InvalidNodeCountFailsTheStart) {
  for (const char* s : {"01 01", "FF FF", "00 80"}) {
    Bytes b = hex(s);
    Decoded d = run_unsqueeze(b, 2);
    EXPECT_FALSE(d.started) << s;
    EXPECT_EQ(d.position, 2) << s;  // the count word only
  }
}

// The count and the tree are not charged to packed_left: the code bytes get a budget 2 + 4N
// larger, and a tree without a reachable end reads beyond the entry.
TEST(Unsqueeze, CodeBudgetIncludesTheTree) {
  Bytes b = hex("01 00 BE FF BE FF 00 11 22 33 44 55 66 77 88");  // (0x41, 0x41): no end
  Decoded d = run_unsqueeze(b, 7);
  EXPECT_EQ(d.symbols.size(), 7u * 8 + 1);
  EXPECT_EQ(d.position, 6 + 7);
  EXPECT_EQ(d.packed_left, 0u);
}

// Reads the next byte only when its first bit is needed.
TEST(Unsqueeze, CodesAcrossByteBoundaries) {
  // node 0 = (node 1, 0x41), node 1 = (node 2, 0x42), node 2 = (0x43, EOF): the codes are
  // 0x41 = 1, 0x42 = 01, 0x43 = 000, EOF = 001 (in the order the bits are read).
  Bytes tree = hex("03 00 01 00 BE FF 02 00 BD FF BC FF FF FE");
  // 0x43 0x43 0x42 fill the first byte (bits 000 000 01 from bit 0 up: 0x80); EOF is the
  // bits 0, 0, 1 of the second byte (0x04).
  Bytes b = tree;
  b.push_back(0x80);
  b.push_back(0x04);
  b.push_back(0xEE);  // beyond SQUEEZE_EOF: never read
  Decoded d = run_unsqueeze(b, static_cast<uint32_t>(b.size()));
  EXPECT_EQ(d.symbols, (std::vector<int>{0x43, 0x43, 0x42, -1}));
  EXPECT_EQ(d.position, static_cast<int64_t>(tree.size()) + 2);
}

TEST(Unsqueeze, DamagedLeavesAndReferences) {
  struct Case {
    const char* stream;
    std::vector<int> symbols;
  };
  const Case cases[] = {
      // leaf below -257: the symbol above 256 is returned as it stands
      {"01 00 00 80 FF FE 02", {0x7FFF, -1}},
      // a child naming node 257 or more ends the stream
      {"01 00 01 01 FF FE 00", {-1}},
      {"01 00 FF 7F FF FE 00", {-1}},
  };
  for (const auto& c : cases) {
    Bytes b = hex(c.stream);
    EXPECT_EQ(run_unsqueeze(b, static_cast<uint32_t>(b.size())).symbols, c.symbols) << c.stream;
  }
}

// The plain bit walk, written straight from the format, over its own copy of the tree.
struct ReferenceUnsqueeze {
  int16_t node_count = 0;
  DecodeNode tree[DECODE_TREE_SIZE] = {};
  const Bytes* data = nullptr;
  size_t pos = 0;
  uint32_t budget = 0;
  int bit_position = 99;
  unsigned bit_buffer = 0;

  int get() { return pos < data->size() ? (*data)[pos++] : -1; }
  int get_packed() {
    if (budget == 0) return -1;
    --budget;
    return get();
  }
  void word(int16_t& w) {
    int lo = get();
    if (lo < 0) return;
    int hi = get();
    if (hi < 0) return;
    w = static_cast<int16_t>(lo | hi << 8);
  }
  void start(const Bytes& d, uint32_t packed_size) {
    data = &d;
    pos = 0;
    budget = packed_size;
    bit_position = 99;
    word(node_count);
    tree[0] = {-257, -257};
    for (int i = 0; i < node_count; ++i) {
      word(tree[i].left);
      word(tree[i].right);
    }
  }
  int next() {
    int v = 0;
    while (v >= 0) {
      if (v >= DECODE_TREE_SIZE) return -1;
      int bit;
      if (++bit_position > 7) {
        int b = get_packed();
        if (b < 0) return -1;
        bit_buffer = static_cast<unsigned>(b);
        bit_position = 0;
        bit = bit_buffer & 1;
      } else {
        bit_buffer >>= 1;
        bit = bit_buffer & 1;
      }
      v = bit ? tree[v].right : tree[v].left;
    }
    int s = -(v + 1);
    return s == 256 ? -1 : s;
  }
};

int16_t random_child(TestRng& r, int node_count) {
  switch (r.below(10)) {
    case 0: return static_cast<int16_t>(r.next());               // anything at all
    case 1: return static_cast<int16_t>(r.below(300));           // maybe beyond the tree
    case 2: return -257;                                         // the end
    case 3: return static_cast<int16_t>(r.below(node_count + 1));  // cycles, the root
    case 4: return static_cast<int16_t>(-258 - r.below(32000));  // symbol above 256
    default: return static_cast<int16_t>(-1 - r.below(256));     // a byte
  }
}

// Random and damaged trees (cycles, references past node_count or past the table, strange
// leaves), random code bytes, packed sizes short and long, and the stale nodes of earlier
// entries: the table decoder gives exactly the bit walk's symbols and consumption.
TEST(Unsqueeze, TableDecoderMatchesBitWalk) {
  *decoder = UnsqueezeDecoder{};
  ReferenceUnsqueeze ref;
  TestRng r(77);
  for (int round = 0; round < 3000; ++round) {
    int n = r.below(5) == 0 ? static_cast<int>(r.below(257)) : static_cast<int>(r.below(12));
    Bytes b;
    b.push_back(static_cast<uint8_t>(n));
    b.push_back(static_cast<uint8_t>(n >> 8));
    int written = r.below(8) == 0 ? static_cast<int>(r.below(n + 1)) : n;  // tree cut short?
    bool valid = r.below(3) == 0;
    Bytes valid_stream;
    if (valid) {
      valid_stream = squeeze_for_test(text_like(r.below(3000), r.next()));
      b = valid_stream;
    } else {
      for (int i = 0; i < written; ++i)
        for (int k = 0; k < 2; ++k) {
          int16_t c = random_child(r, n);
          b.push_back(static_cast<uint8_t>(c));
          b.push_back(static_cast<uint8_t>(c >> 8));
        }
      if (written < n) b.resize(b.size() - r.below(2));  // and mid-word
      if (written == n) {
        Bytes codes = random_bytes(r.below(400), r.next());
        b.insert(b.end(), codes.begin(), codes.end());
      }
    }
    uint32_t packed = static_cast<uint32_t>(b.size());
    switch (r.below(4)) {
      case 0: packed = r.below(packed + 1); break;
      case 1: packed = packed + r.below(50); break;
      default: break;
    }
    ref.start(b, packed);
    std::vector<int> want;
    for (int s; (s = ref.next()) >= 0;) want.push_back(s);
    Decoded got = run_unsqueeze(b, packed);
    got.symbols.pop_back();
    ASSERT_EQ(got.symbols, want) << "round " << round;
    ASSERT_EQ(got.position, static_cast<int64_t>(ref.pos)) << "round " << round;
    ASSERT_EQ(got.packed_left, ref.budget) << "round " << round;
  }
}

// unsqueeze_start tells when the walk may reach nodes the entry did not write: a child
// naming a node from the count up to 256, or a count or tree cut short by the end of the
// file. A child of 257 or more ends the stream and a leaf is a leaf: neither reads a node.
TEST(Unsqueeze, TellsWhenTheTreeMayUseEarlierNodes) {
  struct Case {
    const char* stream;
    bool used_carried;
  };
  const Case cases[] = {
      {"00 00", false},                          // the preset root
      {"01 00 BE FF FF FE 02", false},
      {"02 00 BD FF 01 00 BE FF FF FE 31", false},
      {"01 00 01 00 FF FE", true},                // node 1 of a one-node tree
      {"01 00 BE FF 00 01", true},                // node 256
      {"01 00 BE FF 01 01", false},               // node 257: the end
      {"02 00 01 00 00 00 BE FF FF FE", false},   // back to the root: its own nodes
      {"02 00 BD FF 01 00 BE FF", true},          // the tree ends inside node 1
      {"02 00 BD FF 01", true},                   // and inside a word
      {"01", true},                               // the count itself
      {"", true},
  };
  for (const Case& c : cases) {
    *decoder = UnsqueezeDecoder{};
    Bytes b = hex(c.stream);
    Decoded d = run_unsqueeze(b, static_cast<uint32_t>(b.size()));
    EXPECT_TRUE(d.started) << c.stream;
    EXPECT_EQ(decoder->used_carried, c.used_carried) << c.stream;
  }
}

TEST(Unsqueeze, SqueezedTextDecodes) {
  Bytes text = text_like(50000, 5);
  Bytes b = squeeze_for_test(text);
  Decoded d = run_unsqueeze(b, static_cast<uint32_t>(b.size()));
  d.symbols.pop_back();
  EXPECT_EQ(Bytes(d.symbols.begin(), d.symbols.end()), text);
  EXPECT_EQ(d.position, static_cast<int64_t>(b.size()));
}

}  // namespace
