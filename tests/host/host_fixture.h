// Host tests run inside a fresh temporary directory that is current for the test; the old
// current directory and the variables a test changes are restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_util.h"

struct InTempDir : ::testing::Test {
  TempDir dir;
  std::string old_cwd;
  std::vector<std::pair<std::string, std::string>> saved_env;  // name, value ("\x01": unset)

  void SetUp() override {
    char* cwd = ::getcwd(nullptr, 0);
    old_cwd = cwd ? cwd : "/";
    std::free(cwd);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  }
  void TearDown() override {
    for (auto it = saved_env.rbegin(); it != saved_env.rend(); ++it) {
      if (it->second == "\x01")
        ::unsetenv(it->first.c_str());
      else
        ::setenv(it->first.c_str(), it->second.c_str(), 1);
    }
    EXPECT_EQ(::chdir(old_cwd.c_str()), 0);
  }

  // Sets (value) or unsets (nullptr) a variable for this test.
  void set_env(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_env.emplace_back(name, old ? old : "\x01");
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
};

inline void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }
inline void make_link(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
}
inline std::string text_of(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}
