// The packing tests start from the run's defaults, with ZULTEMP naming a directory of their
// own and the archive beside it, and leave the defaults behind them; `unpacked` reads back an
// entry they made.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "commands/unpack_entry.h"
#include "run/options.h"
#include "support/test_data.h"
#include "support/test_util.h"

class PackDefaults : public testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    options = Options{};
    options.temp_dir_set = true;
    options.temp_dir = dir.path + "/";
    options.paths.archive_path = dir.file("T.ZUL");
  }
  void TearDown() override {
    options = Options{};
    options.temp_dir_set = false;
    options.temp_dir.clear();
  }
};

// Random stretches of 3000 bytes between runs of 2000 zeros: packing (NCR) wins.
inline Bytes noise_and_zero_runs(size_t n) {
  Bytes b;
  for (uint32_t k = 0; b.size() < n; ++k) {
    Bytes r = random_bytes(3000, k + 1);
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), 2000, 0x00);
  }
  b.resize(n);
  return b;
}

// The entry's body unpacked and checked against its header; empty on any mismatch.
inline Bytes unpacked(Unpacker& unpacker, const ArchiveEntry& e) {
  EntryHeader h;
  std::strcpy(h.name, e.name.c_str());
  h.packed_size = e.packed_size;
  h.crc = e.crc;
  h.unpacked_size = e.unpacked_size;
  h.method = static_cast<int8_t>(e.method);
  InStream in;
  open_memory_in(in, e.raw.data() + 2 + HEADER_SIZE, static_cast<size_t>(e.packed_size));
  Bytes out;
  OutStream os;
  open_memory_out(os, out);
  testing::internal::CaptureStdout();  // the checksum's warning, should it fail
  const int bad = unpack_entry(unpacker, in, &os, h);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  close_out(os);
  if (bad || out.size() != static_cast<size_t>(e.unpacked_size)) return {};
  return out;
}
