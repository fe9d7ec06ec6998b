// Crunching and uncrunching in pieces once the table is full: the pieces, joined in order,
// give the one-pass encoder's code stream and the one-pass decoder's bytes exactly.
#include "codec/crunch_split.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/codec_data.h"
#include "support/machine_data.h"

namespace {

const auto encoder = std::make_unique<CrunchEncoder>();
const auto squeeze = std::make_unique<SqueezeEncoder>();
const std::unique_ptr<UncrunchDecoder> decoder(new UncrunchDecoder);
const auto ncr = std::make_unique<NcrDecoder>();

struct Crunched {
  Bytes stream;
  std::vector<uint32_t> counts;  // squeeze_count's, bytes 0..255
};

Crunched finish(OutStream& out, Bytes& sink) {
  crunch_finish(*encoder, &out);
  close_out(out);
  Crunched c{sink, {}};
  c.counts.assign(squeeze->symbol_count, squeeze->symbol_count + 256);
  for (int s = 0; s < 256; ++s) EXPECT_EQ(squeeze->nodes[s].weight, std::min<uint32_t>(c.counts[s], 0xFFFF));
  return c;
}

Crunched crunch_whole(const Bytes& data) {
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  crunch_start(*encoder);
  squeeze_start(*squeeze);
  count_and_crunch_block(*encoder, *squeeze, data.data(), data.size(), &out);
  return finish(out, sink);
}

// The table filled by the encoder, then pieces of `piece_size` bytes parsed and packed out
// of order (last first) and joined in order. `met` counts the joins that met the piece's parse.
Crunched crunch_pieces(const Bytes& data, size_t piece_size, size_t* met = nullptr) {
  Bytes sink;
  OutStream out;
  open_memory_out(out, sink);
  crunch_start(*encoder);
  squeeze_start(*squeeze);
  const uint8_t* p = data.data();
  const size_t taken = count_and_crunch_until_full(*encoder, *squeeze, p, data.size(), &out);
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t at = taken; at < data.size(); at += piece_size)
    spans.push_back({at, std::min(piece_size, data.size() - at)});
  std::vector<std::unique_ptr<CrunchPiece>> pieces(spans.size());
  for (size_t k = spans.size(); k-- > 0;) {
    pieces[k] = std::make_unique<CrunchPiece>();
    crunch_piece_parse(*encoder, p + spans[k].first, spans[k].second, *pieces[k]);
    crunch_piece_pack(*encoder, *pieces[k]);
  }
  CrunchJoin j;
  for (size_t k = 0; k < spans.size(); ++k) {
    const CrunchPiece& piece = *pieces[k];
    crunch_piece_join(*encoder, p + spans[k].first, spans[k].second, piece, encoder->open_id, j);
    if (met && j.rest < piece.code_count) ++*met;
    crunch_put_codes(*encoder, &out, j.head.data(), j.head_count);
    crunch_put_piece(encoder->writer, &out, piece, j.rest);
    encoder->open_id = j.open_id;
    squeeze_add_counts(*squeeze, piece.counts);
  }
  return finish(out, sink);
}

struct Decoded {
  bool ok = false;
  Bytes bytes;
  uint16_t crc = 0;
  uint32_t packed_left = 0;
  bool operator==(const Decoded&) const = default;
};

Decoded decode_with(const Bytes& stream, bool through_ncr, bool multiplicative,
                    size_t piece_size, size_t room) {
  InStream in;
  open_memory_in(in, stream.data(), stream.size());
  Decoded d;
  OutStream os;
  open_memory_out(os, d.bytes);
  UnpackOutput output{0, &os};
  uint32_t left = static_cast<uint32_t>(stream.size());
  ncr->repeat_byte = 0;
  ncr_decoder_reset(*ncr);
  NcrDecoder* n = through_ncr ? ncr.get() : nullptr;
  uncrunch_start(*decoder, multiplicative);
  bool full = false;
  if (piece_size == 0) {
    d.ok = uncrunch_blocks(*decoder, in, left, n, output);
  } else if (!(d.ok = uncrunch_blocks_until_full(*decoder, in, left, n, output, full)) || !full) {
  } else {
    auto strings = std::make_unique<UncrunchStrings>();
    if (!uncrunch_strings_build(decoder->table, *strings)) {
      d.ok = uncrunch_blocks(*decoder, in, left, n, output);
    } else {
      const Bytes rest(in.next, in.next + left);
      left = 0;
      Bytes out(room + UNCRUNCH_PIECE_SPARE);
      for (size_t at = 0; at < rest.size();) {
        const size_t len = std::min(piece_size, rest.size() - at);
        for (size_t done = 0; done < len;) {
          size_t taken = 0;
          const size_t made = uncrunch_piece(*strings, rest.data() + at + done, len - done,
                                             out.data(), room, taken);
          if (n)
            ncr_decode_block(*n, out.data(), made, output);
          else
            unpack_emit(output, out.data(), made);
          EXPECT_TRUE(taken > 0 || len - done < 3);
          done += taken;
          if (taken == 0) break;
        }
        at += len;
      }
    }
  }
  out_flush(os);
  close_out(os);
  d.crc = output.crc;
  d.packed_left = left;
  return d;
}

// Splits that force many joins, and the one-pass results they must give.
void expect_split_equal(const Bytes& data, const std::vector<size_t>& piece_sizes,
                        const char* what) {
  const Crunched whole = crunch_whole(data);
  for (size_t size : piece_sizes) {
    size_t met = 0;
    const Crunched split = crunch_pieces(data, size, &met);
    EXPECT_TRUE(split.stream == whole.stream) << what << ", pieces of " << size;
    EXPECT_EQ(split.counts, whole.counts) << what << ", pieces of " << size;
  }
  const Decoded one = decode_with(whole.stream, false, false, 0, 0);
  ASSERT_TRUE(one.ok) << what;
  EXPECT_TRUE(one.bytes == data) << what;
  for (size_t size : piece_sizes) {
    const size_t packed = size < 3 ? 3 : size - size % 3;  // pieces end on a code pair
    for (size_t room : {UNCRUNCH_PAIR_MAX, size_t{1} << 20}) {
      EXPECT_TRUE(decode_with(whole.stream, false, false, packed, room) == one)
          << what << ", pieces of " << packed << ", room " << room;
    }
  }
}

TEST(CrunchSplit, GeneratedDataInPiecesOfEverySize) {
  expect_split_equal(text_like(300000, 3), {1, 2, 7, 4096, 1 << 20}, "text");
  expect_split_equal(random_bytes(200000, 4), {1, 7, 4096}, "random");
  expect_split_equal(ncr_encode(runs_data(400000, 5)), {1, 7, 4096}, "NCR of runs");
  // One byte over and over: the table's strings of it grow as long as they can.
  expect_split_equal(Bytes(2000000, 0x41), {1, 7, 4096, 1 << 20}, "one byte");
  // A period the pieces' own parses may never fall in step with.
  Bytes periodic;
  const Bytes block = text_like(997, 6);
  while (periodic.size() < 2000000) periodic.insert(periodic.end(), block.begin(), block.end());
  expect_split_equal(periodic, {7, 4096, 1 << 20}, "periodic");
}

// Tens of MiB of headers and programs, as the packer sees them (NCR): generated ones, and
// the machine's own where it has them.
void expect_pieces_of_files(const Bytes& data) {
  const Bytes stream = ncr_encode(data);
  size_t met = 0;
  const Crunched whole = crunch_whole(stream);
  for (size_t size : {size_t{4096}, size_t{1} << 20, size_t{3} << 20}) {
    met = 0;
    const Crunched split = crunch_pieces(stream, size, &met);
    EXPECT_TRUE(split.stream == whole.stream) << "pieces of " << size;
    EXPECT_EQ(split.counts, whole.counts);
    EXPECT_GT(met, 0u);
  }
  const Decoded one = decode_with(whole.stream, true, false, 0, 0);
  ASSERT_TRUE(one.ok);
  EXPECT_TRUE(one.bytes == data);
  for (size_t size : {size_t{4095}, size_t{3} << 18})
    EXPECT_TRUE(decode_with(whole.stream, true, false, size, 1 << 20) == one) << size;
}

TEST(CrunchSplit, HeadersAndBinaries) { expect_pieces_of_files(headers_and_binaries(24 << 20, 9)); }

TEST(CrunchSplit, MachineFiles) {
  const Bytes data = machine_data(24 << 20);
  if (data.size() < (1 << 20)) GTEST_SKIP() << "no headers or libraries to read";
  expect_pieces_of_files(data);
}

// Small random inputs of every kind, in pieces of a few bytes.
TEST(CrunchSplit, RandomInputsInTinyPieces) {
  TestRng r(77);
  for (int round = 0; round < 40; ++round) {
    Bytes data;
    const size_t n = 12000 + r.below(60000);
    switch (round % 4) {
      case 0: data = random_bytes(n, r.next()); break;
      case 1: data = text_like(n, r.next()); break;
      case 2: data = ncr_encode(runs_data(n, r.next())); break;
      default:
        for (size_t k = 0; k < n; ++k) data.push_back(static_cast<uint8_t>(r.below(3)));
    }
    const Crunched whole = crunch_whole(data);
    for (size_t size : {size_t{1} + r.below(5), size_t{1} + r.below(300)}) {
      ASSERT_TRUE(crunch_pieces(data, size).stream == whole.stream) << round << " " << size;
    }
    const Decoded one = decode_with(whole.stream, round % 2 == 0, false, 0, 0);
    const size_t packed = 3 * (1 + r.below(40));
    ASSERT_TRUE(decode_with(whole.stream, round % 2 == 0, false, packed, UNCRUNCH_PAIR_MAX) == one)
        << round;
  }
}

// Damaged streams decode in pieces exactly as in one pass: random bodies (codes naming free
// slots early on, tables full of odd strings), with and without the multiplicative hash.
TEST(CrunchSplit, DamagedStreamsDecodeAsInOnePass) {
  TestRng r(91);
  for (int round = 0; round < 60; ++round) {
    const Bytes body = random_bytes(6000 + r.below(20000), r.next());
    const bool mult = round % 3 == 0;
    const Decoded one = decode_with(body, round % 2 == 0, mult, 0, 0);
    EXPECT_TRUE(decode_with(body, round % 2 == 0, mult, 3 * (1 + r.below(100)), UNCRUNCH_PAIR_MAX) == one)
        << round;
  }
}

// A string that leads back to itself, made in the table's filling: with the table full,
// a stream that then names it ends in "Stack overflow" (false) after the same bytes, and
// one that never names it decodes as in one pass.
TEST(CrunchSplit, LoopingStringIsLeftToTheOnePassDecoder) {
  LzwTable t;
  int s = 0, x = 0;
  ASSERT_TRUE(find_self_looping_slot(t, s, x));
  const int a = lzw_lookup(t, NO_PREDECESSOR, 'A');
  const int xs = lzw_lookup(t, NO_PREDECESSOR, x);
  std::vector<int> codes = {s, xs};
  while (codes.size() < 3841 + 1 + 2000) codes.push_back(a);  // fills the table, then more
  const Bytes never = codes_to_bytes(codes);
  codes.push_back(s);
  for (int k = 0; k < 100; ++k) codes.push_back(a);
  const Bytes named = codes_to_bytes(codes);
  uncrunch_start(*decoder, false);
  {
    InStream in;
    open_memory_in(in, never.data(), never.size());
    uint32_t left = static_cast<uint32_t>(never.size());
    UnpackOutput output;
    bool full = false;
    ASSERT_TRUE(uncrunch_blocks_until_full(*decoder, in, left, nullptr, output, full));
    ASSERT_TRUE(full);
    auto strings = std::make_unique<UncrunchStrings>();
    EXPECT_FALSE(uncrunch_strings_build(decoder->table, *strings));
  }
  for (const Bytes* b : {&never, &named}) {
    const Decoded one = decode_with(*b, false, false, 0, 0);
    EXPECT_EQ(one.ok, b == &never);
    EXPECT_TRUE(decode_with(*b, false, false, 3, UNCRUNCH_PAIR_MAX) == one);
  }
}

// The strings of a sound full table, laid out, are what its slots spell.
TEST(CrunchSplit, StringsOfAFullTable) {
  const Crunched c = crunch_whole(text_like(100000, 8));
  InStream in;
  open_memory_in(in, c.stream.data(), c.stream.size());
  uint32_t left = static_cast<uint32_t>(c.stream.size());
  UnpackOutput output;
  bool full = false;
  uncrunch_start(*decoder, false);
  ASSERT_TRUE(uncrunch_blocks_until_full(*decoder, in, left, nullptr, output, full));
  ASSERT_TRUE(full);
  EXPECT_EQ(decoder->table.additions_left, 0);
  EXPECT_EQ(decoder->reader.half, -1);
  auto strings = std::make_unique<UncrunchStrings>();
  ASSERT_TRUE(uncrunch_strings_build(decoder->table, *strings));
  for (int q = 0; q < LZW_TABLE_SIZE; ++q) {
    const Bytes want = lzw_string(decoder->table, q);
    ASSERT_EQ(strings->length[q], want.size());
    ASSERT_TRUE(std::equal(want.begin(), want.end(), strings->bytes.begin() + strings->offset[q])) << q;
  }
}

}  // namespace
