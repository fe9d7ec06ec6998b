// `cmake --install` puts zul in bin/ and its manual page in share/man/man1/.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_util.h"

namespace {

TEST(Install, PutsTheProgramAndTheManualInPlace) {
  if (std::system("command -v cmake >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cmake";
  std::string binary = ZUL_BINARY;
  std::string build_dir = binary.substr(0, binary.rfind('/'));
  TempDir prefix;
  std::string cmd = "cmake --install '" + build_dir + "' --prefix '" + prefix.path + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(path_exists(prefix.file("bin/zul")));
  EXPECT_TRUE(path_exists(prefix.file("share/man/man1/zul.1")));
  // The installed program runs: the usage screen ends with exit code 1.
  std::string run = prefix.file("bin/zul");
  run.insert(0, 1, '\'');
  run += "' >/dev/null";
  int status = std::system(run.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace
