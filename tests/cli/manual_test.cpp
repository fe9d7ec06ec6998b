// The manual page: it renders without a single groff warning, and it documents every letter
// that the usage screen offers.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_util.h"

namespace {

const std::string MANUAL = std::string(ZUL_SOURCE_DIR) + "/docs/zul.1";

bool have_groff() { return std::system("command -v groff >/dev/null 2>&1") == 0; }

// Runs a shell command and returns what it wrote (its stdout), and its exit status.
std::string capture(const std::string& command, int& status) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return text;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

TEST(Manual, RendersWithoutWarnings) {
  if (!have_groff()) GTEST_SKIP() << "groff is not installed";
  int status = 0;
  // Rendered text goes nowhere; warnings (stderr) are what we read.
  std::string warnings =
      capture("LC_ALL=C.UTF-8 groff -man -Tutf8 -ww '" + MANUAL + "' 2>&1 >/dev/null", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(warnings, "");
}

TEST(Manual, DocumentsEveryLetterOfTheUsageScreen) {
  std::ifstream in(MANUAL);
  ASSERT_TRUE(in) << MANUAL;
  std::stringstream page;
  page << in.rdbuf();
  const std::string man = page.str();

  TempDir d;
  RunResult usage = run_zul(d.path, {});
  ASSERT_EQ(usage.exit_code, 1);
  // Lines "Where:   a   = ..." and "         x,e = ...": the letters stand in columns 9 to 11.
  std::istringstream lines(usage.out);
  std::string line;
  int letters = 0;
  while (std::getline(lines, line)) {
    if (line.size() < 15 || line.compare(13, 2, "= ") != 0) continue;
    for (char c : line.substr(9, 3)) {
      if (c < 'a' || c > 'z') continue;
      ++letters;
      std::string item = std::string(".B ") + c + "\n";
      std::string first_of_pair = std::string(".BR ") + c + " \", \"";
      std::string second_of_pair = std::string("\", \" ") + c + "\n";
      bool listed = man.find("\n.TP\n" + item) != std::string::npos ||
                    man.find("\n.TP\n" + first_of_pair) != std::string::npos ||
                    man.find(second_of_pair) != std::string::npos;
      EXPECT_TRUE(listed) << "no entry for the letter " << c;
    }
  }
  EXPECT_EQ(letters, 17);  // 13 command letters (x and e both) and 4 options
}

}  // namespace
