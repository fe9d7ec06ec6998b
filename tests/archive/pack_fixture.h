// The packing tests start from the run's defaults, with ZULTEMP naming a directory of their
// own and the archive beside it, and leave the defaults behind them.
#pragma once

#include <gtest/gtest.h>

#include "base/options.h"
#include "support/test_util.h"

class PackDefaults : public testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    options = Options{};
    temp_dir_set = true;
    temp_dir = dir.path + "/";
    archive_paths.archive_path = dir.file("T.ZUL");
  }
  void TearDown() override {
    options = Options{};
    temp_dir_set = false;
    temp_dir.clear();
  }
};
