// pack_seeds DIR: writes the generated seeds of the large-input run of fuzz_pack into DIR.
// Each is 64 KiB or more, so the string table fills (3840 additions) early in it and the
// block loop of the full table runs on most of it; some meet the string in slot 4095
// followed by 0xFF, the pair whose index key takes all 32 bits, through the NCR stream.
#include <cstdio>
#include <string>

#include "support/codec_data.h"

namespace {

constexpr size_t MIN_SIZE = 64 * 1024;

bool write_seed(const std::string& dir, const char* name, const Bytes& b) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

// The pair inputs padded with more of the same kind to at least MIN_SIZE (what comes after
// the pair leaves the meeting as it is).
Bytes padded(Bytes b, const Bytes& more) {
  for (size_t i = 0; b.size() < MIN_SIZE; ++i) b.push_back(more[i % more.size()]);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pack_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  Bytes mixed = text_like(64 * 1024, 5);
  const Bytes noise = random_bytes(64 * 1024, 6);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  // Random bytes without 0x90 or a byte three times in a row: their own NCR stream.
  Bytes plain;
  for (uint8_t c : random_bytes(MIN_SIZE, 7)) {
    const size_t n = plain.size();
    if (c != 0x90 && (n < 2 || plain[n - 1] != c || plain[n - 2] != c)) plain.push_back(c);
  }
  const Bytes text = text_like(MIN_SIZE, 8);
  const struct {
    const char* name;
    Bytes data;
  } seeds[] = {
      {"gen-random-64k", random_bytes(MIN_SIZE, 1)},
      {"gen-random-192k", random_bytes(192 * 1024, 2)},
      {"gen-text-128k", text_like(128 * 1024, 3)},
      {"gen-runs-96k", runs_data(96 * 1024, 4)},
      {"gen-text-then-random-128k", mixed},
      {"gen-pair-early-random",
       padded(last_slot_pair_input(mid_square_hash, true, 11, PairFiller::PLAIN_RANDOM), plain)},
      {"gen-pair-full-random",
       padded(last_slot_pair_input(mid_square_hash, false, 12, PairFiller::PLAIN_RANDOM), plain)},
      {"gen-pair-early-text",
       padded(last_slot_pair_input(mid_square_hash, true, 13, PairFiller::PLAIN_TEXT), text)},
      {"gen-pair-full-text",
       padded(last_slot_pair_input(mid_square_hash, false, 62, PairFiller::PLAIN_TEXT), text)},
  };
  for (const auto& s : seeds) {
    const std::string name = s.name;
    if (name.find("pair") != std::string::npos) {  // the packer must meet the pair
      auto t = std::make_unique<TableCrunch>();
      for (uint8_t c : ncr_encode(s.data)) t->take(c);
      t->finish();
      if (t->last_pair_lookups == 0) {
        std::fprintf(stderr, "%s: the pair is not met\n", s.name);
        return 1;
      }
    }
    if (!write_seed(dir, s.name, s.data)) {
      std::perror(s.name);
      return 1;
    }
  }
  return 0;
}
