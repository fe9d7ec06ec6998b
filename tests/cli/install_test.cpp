// `cmake --install` puts zul in bin/, its gzipped manual page in share/man/man1/, its
// documents, copyright and gzipped changelog in share/doc/zul/ and its bash completion where
// bash-completion looks for it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_util.h"

namespace {

// The bytes a gzip file holds ("" when gzip cannot read it).
std::string gunzipped(const std::string& path) {
  std::string text;
  FILE* pipe = popen(("gzip -dc '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  return pclose(pipe) == 0 ? text : std::string();
}

TEST(Install, PutsTheProgramAndTheManualInPlace) {
  if (std::system("command -v cmake >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cmake";
  std::string binary = ZUL_BINARY;
  std::string build_dir = binary.substr(0, binary.rfind('/'));
  TempDir prefix;
  std::string cmd = "cmake --install '" + build_dir + "' --prefix '" + prefix.path + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(path_exists(prefix.file("bin/zul")));
  EXPECT_TRUE(path_exists(prefix.file("share/doc/zul/README.md")));
  EXPECT_TRUE(path_exists(prefix.file("share/doc/zul/format.md")));
  // The gzipped manual page is the manual; the changelog names this version and the
  // maintainer; the copyright file is in Debian's machine-readable format.
  EXPECT_FALSE(path_exists(prefix.file("share/man/man1/zul.1")));
  EXPECT_EQ(gunzipped(prefix.file("share/man/man1/zul.1.gz")),
            text_of(std::string(ZUL_SOURCE_DIR) + "/docs/zul.1"));
  std::string changelog = gunzipped(prefix.file("share/doc/zul/changelog.gz"));
  EXPECT_EQ(changelog.rfind("zul (" ZUL_VERSION ") unstable; urgency=medium\n", 0), 0u) << changelog;
  EXPECT_NE(changelog.find("\n -- zul maintainers "
                           "<maintainers@users.noreply.c-seed-e99b84b6.example>  "),
            std::string::npos)
      << changelog;
  std::string copyright = text_of(prefix.file("share/doc/zul/copyright"));
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                            "copyright-format/1.0/\n", 0),
            0u);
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
