// Seeded data generators, shared by the tests of every layer, the fuzz targets and the
// benchmarks (header only: bench/ and tests/fuzz/ link no test support). They use nothing of
// zul's, so a test of host/ may use them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// xorshift32: small, fast and the same everywhere.
struct TestRng {
  uint32_t s;
  explicit TestRng(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

inline Bytes random_bytes(size_t n, uint32_t seed) {
  TestRng r(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(r.next() >> 24);
  return b;
}

// Words of three random bytes from a pool of 1,500: bytes spread too evenly to squeeze,
// strings enough for crunching to win; crunched to about 60%.
inline Bytes random_words(size_t n, uint32_t seed) {
  TestRng rng(seed);
  uint8_t words[1500][3];
  for (auto& w : words)
    for (uint8_t& b : w) b = static_cast<uint8_t>(rng.next() >> 24);
  Bytes b;
  b.reserve(n + 3);
  while (b.size() < n) {
    const uint8_t* w = words[rng.below(1500)];
    b.insert(b.end(), w, w + 3);
  }
  b.resize(n);
  return b;
}

// Words from a small vocabulary in lines: compresses like program text.
inline Bytes text_like(size_t n, uint32_t seed) {
  static const char* const WORDS[] = {
      "int",   "return", "if",    "else",   "for",  "while", "struct", "const", "char",
      "void",  "static", "inline", "{",     "}",    "(",     ")",      ";",     "=",
      "count", "buffer", "next",  "table",  "size", "0",     "1",      "->",    "#include",
      "the",   "a",      "of",    "value",  "and",  "byte",  "stream", "//",    "*"};
  constexpr size_t N_WORDS = sizeof WORDS / sizeof WORDS[0];
  TestRng r(seed);
  Bytes b;
  b.reserve(n + 16);
  while (b.size() < n) {
    if (r.below(8) == 0) {
      b.push_back('\n');
      for (uint32_t k = r.below(4) * 2; k > 0; --k) b.push_back(' ');
    }
    const char* w = WORDS[r.below(N_WORDS)];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(' ');
  }
  b.resize(n);
  return b;
}

// Runs of random lengths (1..600) of a few byte values, 0x90 among them.
inline Bytes runs_data(size_t n, uint32_t seed) {
  static const uint8_t VALUES[] = {0x00, 0x41, 0x90, 0xFF, 0x20, 0x42};
  TestRng r(seed);
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    uint8_t v = r.below(4) == 0 ? static_cast<uint8_t>(r.next()) : VALUES[r.below(6)];
    size_t len = 1 + (r.below(3) == 0 ? r.below(600) : r.below(4));
    for (size_t k = 0; k < len && b.size() < n; ++k) b.push_back(v);
  }
  return b;
}

// Words from a vocabulary of 600 in one long line: crunching wins, and 32 MiB crunch to some
// 19 MB, beyond what the packer keeps in memory, so adding it goes through the work file.
inline Bytes many_words(size_t n) {
  TestRng r(17);
  std::vector<std::string> words(600);
  for (std::string& w : words)
    for (uint32_t k = 2 + r.below(8); k > 0; --k) w.push_back(static_cast<char>('a' + r.below(26)));
  Bytes b;
  b.reserve(n + 16);
  while (b.size() < n) {
    const std::string& w = words[r.below(600)];
    b.insert(b.end(), w.begin(), w.end());
    b.push_back(' ');
  }
  b.resize(n);
  return b;
}

// Stands in for a program or library file: stretches of zeros, of machine-code-like bytes
// (a few hundred 4-byte "instructions" used again and again, with random operands), of
// tables of rising little-endian offsets, of NUL-separated names and of plain noise. Crunched
// and squeezed it does what real binaries do (long codes, strings that repeat far apart),
// and unlike the machine's own files it is the same on every machine.
inline Bytes binary_like(size_t n, uint32_t seed) {
  TestRng r(seed);
  uint8_t ops[300][4];
  for (auto& op : ops)
    for (uint8_t& b : op) b = static_cast<uint8_t>(r.next() >> 24);
  const Bytes names = text_like(64 * 1024, seed ^ 0x5A5A5A5Au);
  Bytes b;
  b.reserve(n + 4096);
  uint32_t offset = r.next() & 0xFFFF;
  while (b.size() < n) {
    const uint32_t kind = r.below(16);
    const size_t len = 16 + r.below(kind < 8 ? 4096 : 1024);
    if (kind < 7) {  // code
      for (size_t k = 0; k < len; k += 4) {
        const uint8_t* op = ops[r.below(8) == 0 ? r.below(300) : r.below(40)];
        b.insert(b.end(), op, op + 4);
        if (r.below(3) == 0) b.back() = static_cast<uint8_t>(r.next());
      }
    } else if (kind < 10) {  // zeros
      b.insert(b.end(), len, 0);
    } else if (kind < 12) {  // offsets
      for (size_t k = 0; k < len; k += 4) {
        offset += 1 + r.below(64);
        for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<uint8_t>(offset >> shift));
      }
    } else if (kind < 15) {  // names
      const size_t at = r.below(static_cast<uint32_t>(names.size() - len));
      for (size_t k = 0; k < len; ++k) b.push_back(names[at + k] == ' ' ? 0 : names[at + k]);
    } else {  // noise
      for (size_t k = 0; k < len; ++k) b.push_back(static_cast<uint8_t>(r.next() >> 24));
    }
  }
  b.resize(n);
  return b;
}

// The generated counterpart of a machine's headers and libraries read in turn: text-like
// and binary-like files of 4 KiB to 1 MiB, alternately, up to n bytes.
inline Bytes headers_and_binaries(size_t n, uint32_t seed) {
  TestRng r(seed);
  Bytes b;
  b.reserve(n);
  for (uint32_t k = 0; b.size() < n; ++k) {
    const size_t size = 4096 + r.below(k % 2 ? 1 << 20 : 64 << 10);
    const Bytes file = k % 2 ? binary_like(size, r.next()) : text_like(size, r.next());
    b.insert(b.end(), file.begin(), file.end());
  }
  b.resize(n);
  return b;
}

// An archive of `count` copies of the one entry of `one` (an archive of one entry), named
// Z000.DAT, Z001.DAT, ... in order; the entry's name field begins two bytes in.
inline Bytes copies_of_entry(const Bytes& one, int count) {
  Bytes archive;
  for (int k = 0; k < count; ++k) {
    Bytes entry(one.begin(), one.end() - 2);  // without the end marker
    char name[13] = {};
    std::snprintf(name, sizeof name, "Z%03d.DAT", k);
    std::memcpy(&entry[2], name, sizeof name);
    archive.insert(archive.end(), entry.begin(), entry.end());
  }
  archive.push_back(0x1A);
  archive.push_back(0x00);
  return archive;
}
