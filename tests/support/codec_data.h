// In-memory codec runs (and, through test_data.h, the seeded data generators), shared by the
// codec tests, the fuzz targets and the benchmarks (header only: bench/ and tests/fuzz/ link
// no test support).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "codec/crunch.h"
#include "codec/input.h"
#include "codec/ncr.h"
#include "host/stream.h"
#include "support/reference/crunch.h"
#include "support/reference/ncr.h"
#include "support/test_data.h"

// The NCR stream of `data`, read through read_input_byte as the packer does.
inline Bytes ncr_encode(const Bytes& data) {
  InStream in;
  open_memory_in(in, data.data(), data.size());
  NcrByteEncoder e;
  Bytes out;
  out.reserve(data.size() + data.size() / 8 + 16);
  for (int b; (b = ncr_next_byte(e, in)) >= 0;) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// The encoder the tests' helpers run, kept from call to call as the packer keeps its own
// (finish_code carries over to an empty input).
inline CrunchEncoder crunch_encoder;

// Codes as a crunched body: 12 bits each, packed as the encoder packs them.
inline Bytes codes_to_bytes(const std::vector<int>& codes) {
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  CodeWriter w;
  for (int c : codes) write_code(w, &out, c);
  flush_codes(w, &out);
  close_out(out);
  return sink;
}

// The crunched code stream of `data` (given to crunch_byte as it stands).
inline Bytes crunch_encode(const Bytes& data) {
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  crunch_start(crunch_encoder);
  for (uint8_t b : data) crunch_byte(crunch_encoder, b, &out);
  crunch_finish(crunch_encoder, &out);
  close_out(out);
  return sink;
}

// The crunch encoder by the table alone: lzw_lookup for every byte and lzw_add for every
// new string, without the encoder's side index. The encoder must write exactly its stream.
// It counts its lookups of the prefix `watched` (the last slot unless set) with the byte
// 0xFF, and keeps the slot of the last string added. Holds the LzwTable from construction
// to finish.
struct TableCrunch {
  LzwTable table;
  CodeWriter writer;
  Bytes stream;
  OutStream out;
  int prefix = crunch_encoder.finish_code;  // an empty input writes the held code
  bool first = true;
  int last_pair_lookups = 0;
  int watched = LZW_TABLE_SIZE - 1;
  int last_added = -1;

  explicit TableCrunch(LzwHash hash = mid_square_hash) {
    open_memory_out(out, stream);
    lzw_init(table, hash);
    table.additions_left = CRUNCH_MAX_ADDITIONS;
  }
  ~TableCrunch() { close_out(out); }  // for one given up before finish
  TableCrunch(const TableCrunch&) = delete;
  TableCrunch& operator=(const TableCrunch&) = delete;

  void take(int b) {
    if (first) {
      prefix = lzw_lookup(table, NO_PREDECESSOR, b);
      first = false;
      return;
    }
    if (prefix == watched && b == 0xFF) ++last_pair_lookups;
    const int k = lzw_lookup(table, prefix, b);
    if (k >= 0) {
      prefix = k;
      return;
    }
    write_code(writer, &out, prefix);
    if (table.additions_left > 0) {
      lzw_add(table, prefix, b);
      last_added = lzw_lookup(table, prefix, b);
      --table.additions_left;
    }
    prefix = lzw_lookup(table, NO_PREDECESSOR, b);
  }
  Bytes finish() {
    write_code(writer, &out, prefix);
    flush_codes(writer, &out);
    close_out(out);
    return stream;
  }
};

inline Bytes crunch_by_table(const Bytes& data, LzwHash hash = mid_square_hash) {
  auto t = std::make_unique<TableCrunch>(hash);
  for (uint8_t b : data) t->take(b);
  return t->finish();
}

// The bytes of the string in `slot`, first byte first.
inline Bytes lzw_string(const LzwTable& t, int slot) {
  Bytes s;
  for (int p = slot; p != NO_PREDECESSOR && s.size() < LZW_TABLE_SIZE; p = t.slots[p].predecessor)
    s.push_back(t.slots[p].follower);
  std::reverse(s.begin(), s.end());
  return s;
}

// What fills the inputs of last_slot_pair_input: random bytes (the table fills within about
// 6 KB), or bytes chosen so that the input is its own NCR stream (no 0x90, no byte three
// times in a row) and the packer crunches what the input holds: random bytes, or
// program-like text (crunching then wins).
enum class PairFiller { RANDOM, PLAIN_RANDOM, PLAIN_TEXT };

// Input whose crunching looks up the string in slot 4095 followed by the byte 0xFF, the
// table's last slot and byte (the decoder's table, and the key of the encoder's index once
// took all 32 bits for it): filler until that slot is taken, then its string
// and 0xFF eight times over (the parse falls into step with them), and filler after to fill
// the table. `early`: slot 4095 is taken while many strings are still added, so the pair is
// added and then met again; otherwise the strings and 0xFF come once the table is full,
// without the pair in it. Sought over seeds from `seed` on; a few tries do.
inline Bytes last_slot_pair_input(LzwHash hash, bool early, uint32_t seed,
                                  PairFiller filler = PairFiller::RANDOM) {
  constexpr int LAST = LZW_TABLE_SIZE - 1;
  const bool plain = filler != PairFiller::RANDOM;
  for (uint32_t s = seed;; ++s) {
    Bytes pool;
    const Bytes raw = filler == PairFiller::PLAIN_TEXT ? text_like(400000, s) : random_bytes(100000, s);
    for (uint8_t c : raw) {
      const size_t n = pool.size();
      if (plain && (c == NCR_DLE || (n >= 2 && pool[n - 1] == c && pool[n - 2] == c))) continue;
      pool.push_back(c);
    }
    size_t used = 0;
    auto tp = std::make_unique<TableCrunch>(hash);
    TableCrunch& t = *tp;
    const LzwTable& table = t.table;
    Bytes data;
    auto feed = [&](uint8_t b) {
      data.push_back(b);
      t.take(b);
    };
    while ((early ? !table.slots[LAST].used : table.additions_left > 0) && used < pool.size())
      feed(pool[used++]);
    if (early && table.additions_left < 500) continue;
    const Bytes str = lzw_string(table, LAST);
    for (int k = 0; k < 8; ++k) {
      for (uint8_t b : str) feed(b);
      feed(0xFF);
    }
    while (table.additions_left > 0 && used < pool.size()) feed(pool[used++]);
    for (int k = 0; k < 2000 && used < pool.size(); ++k) feed(pool[used++]);
    const bool in_table = lzw_lookup(table, LAST, 0xFF) >= 0;
    t.finish();
    if (table.additions_left > 0 || t.last_pair_lookups < (early ? 2 : 1) || in_table != early) continue;
    if (plain && ncr_encode(data) != data) continue;
    return data;
  }
}

// Input whose crunching, once the table is full, looks up the last string added followed by
// the byte 0xFF: the encoder's id 4095 and 0xFF, the pair whose index key takes all 32 bits
// (0xFFFFF000). Random filler until the table is full, then that string and 0xFF eight
// times over (the parse falls into step with them), then filler. Sought over seeds.
inline Bytes last_id_pair_input(uint32_t seed) {
  for (uint32_t s = seed;; ++s) {
    const Bytes pool = random_bytes(40000, s);
    size_t used = 0;
    auto t = std::make_unique<TableCrunch>();
    Bytes data;
    auto feed = [&](uint8_t b) {
      data.push_back(b);
      t->take(b);
    };
    while (t->table.additions_left > 0 && used < pool.size()) feed(pool[used++]);
    if (t->table.additions_left > 0) continue;
    t->watched = t->last_added;
    const Bytes str = lzw_string(t->table, t->last_added);
    for (int k = 0; k < 8; ++k) {
      for (uint8_t b : str) feed(b);
      feed(0xFF);
    }
    for (int k = 0; k < 2000 && used < pool.size(); ++k) feed(pool[used++]);
    t->finish();
    if (t->last_pair_lookups >= 2) return data;
  }
}

// A squeezed stream of `symbols` (0..255) followed by the end symbol: a Huffman tree in the
// stored layout (children always higher-numbered than their node), then the code bits.
inline Bytes squeeze_for_test(const Bytes& symbols) {
  constexpr int END = 256;
  std::vector<uint64_t> freq(END + 1, 0);
  for (uint8_t s : symbols) ++freq[s];
  freq[END] = 1;
  // Tree nodes during construction: leaves 0..256, inner nodes from 257 on.
  struct Build {
    int left, right;
  };
  std::vector<Build> inner;
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  for (int s = 0; s <= END; ++s)
    if (freq[s]) q.push({freq[s], s});
  while (q.size() > 1) {
    Item a = q.top();
    q.pop();
    Item b = q.top();
    q.pop();
    inner.push_back({a.second, b.second});
    q.push({a.first + b.first, END + static_cast<int>(inner.size())});
  }
  int root = q.top().second;
  Bytes out;
  auto word = [&](int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  std::vector<std::pair<uint32_t, int>> code(END + 1);  // bits (first in bit 0), length
  if (root <= END) {  // the end symbol alone: the empty tree
    word(0);
    return out;
  }
  // Number the inner nodes breadth first from the root, so children follow their parent.
  std::vector<int> order{root};
  std::vector<int> number(inner.size() + END + 1, -1);
  for (size_t i = 0; i < order.size(); ++i) {
    number[order[i]] = static_cast<int>(i);
    const Build& n = inner[order[i] - END - 1];
    for (int c : {n.left, n.right})
      if (c > END) order.push_back(c);
  }
  word(static_cast<int>(order.size()));
  std::vector<std::pair<uint32_t, int>> path(inner.size() + END + 1);
  path[root] = {0, 0};
  for (int v : order) {
    const Build& n = inner[v - END - 1];
    int bit = 0;
    for (int c : {n.left, n.right}) {
      auto [bits, len] = path[v];
      path[c] = {bits | (uint32_t(bit) << len), len + 1};
      word(c > END ? number[c] : -(c + 1));
      ++bit;
    }
  }
  uint32_t acc = 0;
  int n_acc = 0;
  auto put_code = [&](int s) {
    auto [bits, len] = path[s];
    for (int i = 0; i < len; ++i) {
      acc |= ((bits >> i) & 1u) << n_acc;
      if (++n_acc == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n_acc = 0;
      }
    }
  };
  for (uint8_t s : symbols) put_code(s);
  put_code(END);
  if (n_acc) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// A free slot s and a byte x with mid_square_hash(s, x) == s, after lzw_init(t): the codes
// s, x's slot, s make the decoder add (s, x) in s itself, a string that leads back to itself
// (the "Stack overflow" case). False when the table has none.
inline bool find_self_looping_slot(LzwTable& t, int& s, int& x) {
  lzw_init(t, mid_square_hash);
  for (int i = 1; i < LZW_TABLE_SIZE; ++i)
    for (int b = 0; b < 256 && !t.slots[i].used; ++b)
      if (mid_square_hash(i, b) == i) {
        s = i;
        x = b;
        return true;
      }
  return false;
}
