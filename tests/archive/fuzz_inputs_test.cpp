// The inputs the fuzz targets once failed on, kept in tests/codec/fuzz_inputs/<target>/,
// replayed through the same checks on every test run.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/reference/unpack_check.h"
#include "support/test_util.h"

namespace {

TEST(FuzzInputs, UnpackChainsAgreeOnEveryKeptInput) {
  const std::filesystem::path dir = std::filesystem::path(ZUL_SOURCE_DIR) / "tests/codec/fuzz_inputs/unpack";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const Bytes data = read_file(entry.path().string());
    EXPECT_EQ(unpack_chains_differ(data.data(), data.size()), "") << entry.path().filename();
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << dir;
}

}  // namespace
