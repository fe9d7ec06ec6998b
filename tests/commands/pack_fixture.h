// The packing tests start from the run's defaults, with ZULTEMP naming a directory of their
// own and the archive beside it, and leave the defaults behind them.
#pragma once

#include <gtest/gtest.h>

#include "run/options.h"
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
