#include "archive/unpack_alone.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

// One entry of a generated sequence: its header and the bytes of the archive from its first
// packed byte on (its body and whatever the file holds after it).
struct Case {
  EntryHeader h;
  Bytes bytes;
  std::string what;
};

// What unpacking an entry came to.
struct Outcome {
  UnpackStatus status;
  uint16_t crc;
  Bytes out;
  int64_t consumed;
  bool operator==(const Outcome&) const = default;
};

Outcome in_order(Unpacker& u, const Case& c) {
  InStream in;
  open_memory_in(in, c.bytes.data(), c.bytes.size());
  Outcome o;
  OutStream out;
  open_memory_out(out, o.out);
  o.status = unpack_body(u, in, &out, c.h, c.h.method);
  close_out(out);
  o.crc = u.output.crc;
  o.consumed = in_tell(in);
  return o;
}

// As the parallel commands do: decoded alone by a worker's Unpacker (which holds whatever
// its earlier entries left), from the bytes alone_span allows, the output kept up to what the
// header declares; then taken when it holds under the true state, else unpacked again in
// order. `again` counts the entries unpacked again.
Outcome alone_then_checked(Unpacker& worker, Unpacker& u, const Case& c, int& again) {
  const size_t n = std::min<size_t>(c.bytes.size(), static_cast<size_t>(alone_span(c.h)));
  UnpackAlone r;
  Bytes kept;
  OutStream out;
  open_memory_out(out, kept, static_cast<size_t>(std::max<int32_t>(c.h.unpacked_size, 0)));
  unpack_alone(worker, c.bytes.data(), n, c.h, &out, r);
  close_out(out);
  if (!alone_holds(u, r)) {
    ++again;
    return in_order(u, c);
  }
  carry_alone(u, r);
  return Outcome{r.status, r.crc, kept, static_cast<int64_t>(r.consumed)};
}

EntryHeader header(int method, size_t packed, const Bytes& data, bool right_crc = true) {
  EntryHeader h;
  std::strcpy(h.name, "F.DAT");
  h.method = static_cast<int8_t>(method);
  h.packed_size = static_cast<int32_t>(packed);
  h.unpacked_size = static_cast<int32_t>(data.size());
  h.crc = static_cast<uint16_t>(crc_of(data) ^ (right_crc ? 0 : 0x5A5A));
  return h;
}

Bytes pick_data(TestRng& r) {
  const size_t n = r.below(6) == 0 ? r.below(4) : r.below(5000);
  switch (r.below(3)) {
    case 0: return text_like(n, r.next());
    case 1: return runs_data(n, r.next());
    default: return random_bytes(n, r.next());
  }
}

// An NCR stream that begins with a run, which repeats the last literal of the entry before.
Bytes run_first(TestRng& r, const Bytes& ncr) {
  Bytes b = hex(r.below(2) ? "90 05" : "90 00 90 07");
  b.insert(b.end(), ncr.begin(), ncr.end());
  return b;
}

// Squeezed, with damage to the tree: a child pointing past the node count (into nodes
// earlier entries left), a count out of range, or the tree cut short.
Bytes damage_tree(TestRng& r, Bytes s, std::string& what) {
  const int n = s[0] | s[1] << 8;
  switch (r.below(3)) {
    case 0:
      if (n > 0) {
        const size_t word = 2 + 2 * r.below(2 * static_cast<uint32_t>(n));
        const int child = n + static_cast<int>(r.below(static_cast<uint32_t>(257 - n)));
        s[word] = static_cast<uint8_t>(child);
        s[word + 1] = static_cast<uint8_t>(child >> 8);
        what += " child past the count";
      }
      break;
    case 1:
      if (r.below(8) == 0) {
        s[0] = 0x01, s[1] = 0x01;  // 257
        what += " count out of range";
      }
      break;
    default:
      s.resize(std::min<size_t>(s.size(), 2 + r.below(4 * static_cast<uint32_t>(n) + 2)));
      what += " tree cut short";
      break;
  }
  return s;
}

Case make_case(TestRng& r) {
  Case c;
  const Bytes data = pick_data(r);
  const bool right_crc = r.below(5) != 0;
  Bytes body;
  int method = 0;
  switch (r.below(8)) {
    case 0:
      method = METHOD_STORED, body = data, c.what = "stored";
      break;
    case 1:
      method = METHOD_PACKED, body = ncr_encode(data), c.what = "packed";
      if (r.below(2)) body = run_first(r, body), c.what += " run first";
      break;
    case 2:
    case 3: {
      method = METHOD_SQUEEZED, c.what = "squeezed";
      Bytes ncr = ncr_encode(data);
      if (r.below(3) == 0) ncr = run_first(r, ncr), c.what += " run first";
      body = squeeze_for_test(ncr);
      if (r.below(2)) body = damage_tree(r, body, c.what);
      break;
    }
    case 4:
      method = METHOD_CRUNCHED_OLD, body = crunch_encode(data), c.what = "crunched plain";
      break;
    case 5:
    case 6: {
      method = r.below(2) ? METHOD_CRUNCHED : METHOD_CRUNCHED_MULT, c.what = "crunched";
      Bytes ncr = ncr_encode(data);
      if (r.below(3) == 0) ncr = run_first(r, ncr), c.what += " run first";
      body = method == METHOD_CRUNCHED ? crunch_encode(ncr) : crunch_by_table(ncr, multiplicative_hash);
      break;
    }
    default:
      method = 8 + static_cast<int>(r.below(120)), body = data, c.what = "unknown method";
      break;
  }
  // Damage to the body: bytes changed, a body cut short by the end of the file.
  if (!body.empty() && r.below(4) == 0) {
    for (uint32_t k = 1 + r.below(4); k > 0; --k) body[r.below(static_cast<uint32_t>(body.size()))] ^= static_cast<uint8_t>(1 + r.below(255));
    c.what += ", bytes changed";
  }
  c.h = header(method, body.size(), data, right_crc);
  if (r.below(10) == 0) c.h.unpacked_size = static_cast<int32_t>(r.below(100)), c.what += ", size understated";
  if (r.below(12) == 0) c.h.packed_size = -static_cast<int32_t>(r.below(100)), c.what += ", negative size";
  if (r.below(8) == 0) {
    body.resize(r.below(static_cast<uint32_t>(body.size() + 1)));
    c.what += ", file ends in the body";
  } else {
    const Bytes after = random_bytes(r.below(1500), r.next());  // the next entries' bytes
    body.insert(body.end(), after.begin(), after.end());
  }
  c.bytes = body;
  return c;
}

// The proof behind parallel unpacking: over many generated sequences of entries, sound and
// damaged, each decoded alone by one of two worker Unpackers (holding what their own earlier
// entries left), then checked and carried in order, every entry comes to exactly what
// unpacking them in order with one Unpacker gives: status, checksum, bytes and the bytes read.
TEST(UnpackAlone, EqualsUnpackingInOrder) {
  auto seq = make_unpacker();
  auto main = make_unpacker();
  std::unique_ptr<Unpacker> workers[2] = {make_unpacker(), make_unpacker()};
  TestRng r(2026);
  int again = 0, taken = 0;
  for (int sequence = 0; sequence < 60; ++sequence) {
    seq = make_unpacker();
    main = make_unpacker();
    for (int k = 0; k < 40; ++k) {
      const Case c = make_case(r);
      const Outcome want = in_order(*seq, c);
      const int before = again;
      const Outcome got = alone_then_checked(*workers[r.below(2)], *main, c, again);
      taken += again == before;
      ASSERT_EQ(got.status, want.status) << c.what << " (sequence " << sequence << ", entry " << k << ")";
      ASSERT_EQ(got.crc, want.crc) << c.what << " (sequence " << sequence << ", entry " << k << ")";
      ASSERT_EQ(got.consumed, want.consumed) << c.what << " (sequence " << sequence << ", entry " << k << ")";
      ASSERT_TRUE(got.out == want.out) << c.what << " (sequence " << sequence << ", entry " << k << ")";
      ASSERT_EQ(main->ncr.repeat_byte, seq->ncr.repeat_byte) << c.what;
      ASSERT_EQ(main->unsqueeze.node_count, seq->unsqueeze.node_count) << c.what;
      ASSERT_EQ(std::memcmp(main->unsqueeze.decode_tree, seq->unsqueeze.decode_tree,
                            sizeof seq->unsqueeze.decode_tree), 0) << c.what;
    }
  }
  // Both ways were taken, often.
  EXPECT_GT(again, 100);
  EXPECT_GT(taken, 1000);
}

// A run at the very start of an entry repeats the byte the entry before left: decoded alone
// the entry is known to have used it, and it holds only when that byte is the one assumed.
TEST(UnpackAlone, RunAtTheStartHoldsOnlyUnderTheSameByte) {
  auto u = make_unpacker();
  auto worker = make_unpacker();
  const Bytes body = hex("90 04 41");
  const Bytes data = hex("00 00 00 41");
  EntryHeader h = header(METHOD_PACKED, body.size(), data);
  UnpackAlone r;
  unpack_alone(*worker, body.data(), body.size(), h, nullptr, r);
  EXPECT_TRUE(r.used_repeat);
  EXPECT_EQ(r.status, UnpackStatus::OK);
  EXPECT_TRUE(r.literal_seen);
  EXPECT_EQ(r.repeat_byte, 0x41);
  u->ncr.repeat_byte = ALONE_REPEAT_BYTE;
  EXPECT_TRUE(alone_holds(*u, r));
  u->ncr.repeat_byte = 0x42;
  EXPECT_FALSE(alone_holds(*u, r));
  carry_alone(*u, r);
  EXPECT_EQ(u->ncr.repeat_byte, 0x41);
}

// Squeezed: the nodes an entry writes are what the next entry finds beyond its own count.
TEST(UnpackAlone, CarriesTheNodesAnEntryWrote) {
  auto u = make_unpacker();
  auto worker = make_unpacker();
  const Bytes data = text_like(3000, 9);
  const Bytes body = squeeze_for_test(ncr_encode(data));
  UnpackAlone r;
  unpack_alone(*worker, body.data(), body.size(), header(METHOD_SQUEEZED, body.size(), data), nullptr, r);
  ASSERT_EQ(r.status, UnpackStatus::OK);
  EXPECT_FALSE(r.used_tree);
  carry_alone(*u, r);
  const int n = body[0] | body[1] << 8;
  EXPECT_EQ(u->unsqueeze.node_count, n);
  EXPECT_EQ(std::memcmp(u->unsqueeze.decode_tree, worker->unsqueeze.decode_tree, n * sizeof(DecodeNode)), 0);
}

}  // namespace
