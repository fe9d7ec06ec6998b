// The bash completion (completion/zul.bash): the first word's letters, then the archive, then
// file names. Each case sources the file in a plain bash and calls the function as bash would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

const std::string COMPLETION = std::string(ZUL_SOURCE_DIR) + "/completion/zul.bash";

bool have_bash() { return std::system("command -v bash >/dev/null 2>&1") == 0; }

// The words offered for the last of `words` (the command line after "zul"), one a line, when
// bash completes in `dir`.
std::string offered(const std::string& dir, const std::vector<std::string>& words) {
  std::string script = "source '" + COMPLETION + "' && COMP_WORDS=(zul";
  for (const std::string& w : words) script += " '" + w + "'";
  script += ") && COMP_CWORD=" + std::to_string(words.size()) +
            " && _zul && for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done";
  std::string command = "cd '" + dir + "' && bash --norc --noprofile -c '" ;
  // The script goes inside single quotes: each of its own quotes becomes '\''.
  for (char c : script) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
  command += "' 2>&1";
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "(bash failed)";
  return text;
}

std::string lines(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  return text;
}

TEST(Completion, FirstWordOffersTheCommandLettersOfTheUsageScreen) {
  if (!have_bash()) GTEST_SKIP() << "bash is not installed";
  TempDir d;
  RunResult usage = run_zul(d.path, {});
  size_t open = usage.out.find("ZUL {"), close = usage.out.find('}', open);
  ASSERT_NE(close, std::string::npos) << usage.out;
  std::vector<std::string> letters;
  for (size_t i = open + 5; i < close; ++i) letters.push_back(std::string(1, usage.out[i]));
  EXPECT_EQ(offered(d.path, {""}), lines(letters));
}

TEST(Completion, FirstWordOffersTheOptionsNotYetGiven) {
  if (!have_bash()) GTEST_SKIP() << "bash is not installed";
  TempDir d;
  const struct {
    const char* word;
    std::vector<std::string> offered;
  } cases[] = {
      {"a", {"a", "ab", "as", "aw", "an", "ak"}},
      {"-X", {"-X", "-Xb", "-Xs", "-Xw", "-Xn", "-Xk"}},  // any case; dashes are ignored
      {"vkn", {"vkn", "vknb", "vkns", "vknw"}},
      {"xbswnk", {"xbswnk"}},
      {"w", {"wa", "wm", "wu", "wf", "wd", "wx", "we", "wr", "wp", "wl", "wv", "wt", "wc"}},
      {"q", {}},   // no such letter
      {"ax", {}},  // two command letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(offered(d.path, {c.word}), lines(c.offered));
  }
}

// File names come in directory order: compared sorted.
std::string sorted(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; std::getline(in, w);) words.push_back(w);
  std::sort(words.begin(), words.end());
  return lines(words);
}

TEST(Completion, ArchiveWordOffersDirectoriesAndArchivesThenAnyFile) {
  if (!have_bash()) GTEST_SKIP() << "bash is not installed";
  TempDir d;
  ::mkdir(d.file("sub").c_str(), 0700);
  for (const char* name : {"x.zul", "Y.ZUL", "two words.Zul", "notes.txt"})
    write_file(d.file(name), "");
  EXPECT_EQ(sorted(offered(d.path, {"a", ""})), lines({"Y.ZUL", "sub", "two words.Zul", "x.zul"}));
  EXPECT_EQ(offered(d.path, {"a", "x", "n"}), lines({"notes.txt"}));
  EXPECT_EQ(offered(d.path, {"a", "x", "s"}), lines({"sub"}));
}

}  // namespace
