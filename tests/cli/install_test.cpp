// `cmake --install` puts zul in bin/, its manual page in share/man/man1/, its documents in
// share/doc/zul/ and its bash completion where bash-completion looks for it.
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
  EXPECT_TRUE(path_exists(prefix.file("share/doc/zul/README.md")));
  EXPECT_TRUE(path_exists(prefix.file("share/doc/zul/format.md")));
  const std::string completion = prefix.file("share/bash-completion/completions/zul");
  ASSERT_TRUE(path_exists(completion));
  if (std::system("command -v bash >/dev/null 2>&1") == 0) {
    // It parses, and sourcing it registers the completion for zul.
    std::string check = "bash --norc --noprofile -c \"source '" + completion +
                        "' && complete -p zul\" >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
  // The installed program runs: the usage screen ends with exit code 1.
  std::string run = prefix.file("bin/zul");
  run.insert(0, 1, '\'');
  run += "' >/dev/null";
  int status = std::system(run.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace
