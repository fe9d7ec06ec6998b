// The bash completion (completion/zul.bash): the first word's letters, then the archive, then
// entry names or file names. Each case sources the file in a plain bash and calls the function as bash would.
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
  // The completion runs zul by the name typed: the built one is found first on the PATH.
  std::string binary = ZUL_BINARY;
  std::string command = "cd '" + dir + "' && PATH='" + binary.substr(0, binary.rfind('/')) +
                        "':\"$PATH\" bash --norc --noprofile -c '";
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

TEST(Completion, FirstWordOffersTheOptionsTheCommandHeedsNotYetGiven) {
  if (!have_bash()) GTEST_SKIP() << "bash is not installed";
  TempDir d;
  const struct {
    const char* word;
    std::vector<std::string> offered;
  } cases[] = {
      {"a", {"a", "ab", "as", "aw", "an"}},
      {"-X", {"-X", "-Xw", "-Xn"}},  // any case; dashes are ignored
      {"vkn", {"vkn", "vknw"}},
      {"xbswnk", {"xbswnk"}},
      {"bc", {"bc", "bcs", "bcw", "bcn"}},
      {"d", {"d", "db", "dw", "dn"}},
      {"l", {"l", "lw", "ln", "lk"}},
      {"p", {"p", "pw", "pn"}},
      {"r", {"r", "rw", "rn"}},
      {"t", {"t", "tw"}},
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

TEST(Completion, ArchiveWordMatchesNamesInAnyCase) {
  if (!have_bash()) GTEST_SKIP() << "bash is not installed";
  TempDir d;
  ::mkdir(d.file("MyDir").c_str(), 0700);
  for (const char* name : {"MYARC.ZUL", "myother.zul", "MYNOTES.TXT", "two words.Zul"})
    write_file(d.file(name), "");
  EXPECT_EQ(sorted(offered(d.path, {"v", "my"})), lines({"MYARC.ZUL", "MyDir", "myother.zul"}));
  EXPECT_EQ(sorted(offered(d.path, {"v", "MYO"})), lines({"myother.zul"}));
  EXPECT_EQ(offered(d.path, {"v", "TWO\\ w"}), lines({"two words.Zul"}));
  EXPECT_EQ(offered(d.path, {"v", "x"}), "");
}

TEST(Completion, PatternsOfTheSelectingCommandsAreTheArchivesEntryNames) {
  if (!have_bash()) GTEST_SKIP() << "bash is not installed";
  TempDir d;
  write_file(d.file("MYARC.ZUL"), archive_bytes({text_entry("README.MD", "r"),
                                                 text_entry("RUN.C", "c"),
                                                 text_entry("ZED", "z")}));
  write_file(d.file("rapid.txt"), "");  // a file is no entry name
  for (const char* command : {"l", "v", "x", "e", "p", "d", "c", "r", "-Vn"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(offered(d.path, {command, "myarc", ""}), lines({"README.MD", "RUN.C", "ZED"}));
    EXPECT_EQ(offered(d.path, {command, "myarc", "R"}), lines({"README.MD", "RUN.C"}));
    EXPECT_EQ(offered(d.path, {command, "MyArc.zul", "README.MD", "ru"}), lines({"run.c"}));
  }
  // Adding takes files, and so does test after its archive.
  EXPECT_EQ(offered(d.path, {"a", "myarc", "ra"}), lines({"rapid.txt"}));
  EXPECT_EQ(offered(d.path, {"t", "myarc", "ra"}), lines({"rapid.txt"}));
}

TEST(Completion, NoEntryNamesWhenTheArchiveCannotBeListed) {
  if (!have_bash()) GTEST_SKIP() << "bash is not installed";
  TempDir d;
  write_file(d.file("BAD.ZUL"), std::string("not an archive at all"));
  write_file(d.file("rapid.txt"), "");
  const std::vector<std::string> cases[] = {
      {"x", "nosuch", ""}, {"x", "bad", ""}, {"l", "-", ""}, {"x", "$(touch made)", ""}};
  for (const auto& words : cases) {
    SCOPED_TRACE(words[1]);
    EXPECT_EQ(offered(d.path, words), "");
  }
  // Nothing was created by asking: not the archive, nor anything the word would run.
  EXPECT_EQ(sorted(lines(list_dir(d.path))), lines({"BAD.ZUL", "rapid.txt"}));
}

}  // namespace
