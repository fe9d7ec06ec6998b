// The work files of crunching and converting in a shared directory: a file another user put
// under the work name is never written, and crunched output that does not read back as it
// was written never becomes an entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_data.h"
#include "support/test_util.h"

namespace {

// A sticky directory open to all, as /tmp is, holding `planted` under the work name: a file
// of root's that everyone may write. The victim, an unprivileged user, owns the rest.
struct SharedDirectory {
  TempDir d;
  std::string planted;
  explicit SharedDirectory(const char* work_name) {
    EXPECT_EQ(::chmod(d.path.c_str(), 01777), 0);
    planted = d.file(work_name);
    write_file(planted, "planted");
    EXPECT_EQ(::chmod(planted.c_str(), 0666), 0);
  }
  void give_to_victim(const char* name) {
    EXPECT_EQ(::chown(d.file(name).c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_UID), 0);
  }
  // Still root's, 0666 and unwritten.
  void expect_planted_untouched() {
    EXPECT_EQ(text_of(planted), "planted");
    struct stat st;
    ASSERT_EQ(::stat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
};

TEST(WorkFileCli, APlantedCrunchWorkFileIsNeverWritten) {
  if (!running_as_root()) GTEST_SKIP() << "planting as another user needs root";
  if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "32 MiB crunched by a separate process";
  SharedDirectory s("$ZULTEMP.CRN");
  const Bytes big = many_words(32 * 1024 * 1024);
  write_file(s.d.file("big.txt"), big);
  s.give_to_victim("big.txt");
  RunResult r = run_zul_unprivileged(s.d.path, {"a", "t", "big.txt"}, "", {"ZULTEMP"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Creating new archive: T.ZUL\n"
                   "Adding file:   BIG.TXT        analyzing, crunching, done.\n");
  s.expect_planted_untouched();
  // The crunched output went to a private file of the victim's, gone again.
  EXPECT_EQ(list_dir(s.d.path), (std::vector<std::string>{"$ZULTEMP.CRN", "T.ZUL", "big.txt"}));
  r = run_zul(s.d.path, {"t", "t"});
  EXPECT_EQ(r.out, "File BIG.TXT is okay\nNo errors detected\n");
}

TEST(WorkFileCli, APlantedConvertWorkFileIsNeverWritten) {
  if (!running_as_root()) GTEST_SKIP() << "planting as another user needs root";
  SharedDirectory s("$ZULTEMP.CVT");
  // Declared larger than 8 MiB, the entry is unpacked through the work file.
  std::string text;
  while (text.size() <= (8u << 20)) text += "large\n";
  write_file(s.d.file("T.ZUL"), archive_bytes({text_entry("D.TXT", text)}));
  s.give_to_victim("T.ZUL");
  RunResult r = run_zul_unprivileged(s.d.path, {"c", "t"}, "", {"ZULTEMP"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Converting file: D.TXT          reading,  analyzing, crunching, done.\n");
  s.expect_planted_untouched();
  EXPECT_EQ(list_dir(s.d.path), (std::vector<std::string>{"$ZULTEMP.CVT", "T.ZUL"}));
  r = run_zul(s.d.path, {"t", "t"});
  EXPECT_EQ(r.out, "File D.TXT is okay\nNo errors detected\n");
}

// A second process writes over the start of the work file again and again while zul crunches
// into it: what comes back is not what went in, so the file is left out, the command ends
// with 2, and the move keeps the file.
TEST(WorkFileCli, AWorkFileChangedWhileCrunchingNeverBecomesAnEntry) {
  if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "32 MiB crunched by a separate process";
  TempDir d;
  const Bytes big = many_words(32 * 1024 * 1024);
  write_file(d.file("big.txt"), big);
  write_file(d.file("small.txt"), "small\n");
  const std::string out = d.file("out");
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::chdir(d.path.c_str()) != 0) ::_exit(120);
    ::dup2(fd, 1);
    ::unsetenv("ZULTEMP");
    ::setenv("ZULTHREADS", "1", 1);
    exec_zul({"m", "t", "big.txt", "small.txt"});
  }
  ASSERT_GT(pid, 0);
  const Bytes junk(4096, 'X');
  int work = -1;
  bool overwrote = false;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (work < 0) work = ::open(d.file("$ZULTEMP.CRN").c_str(), O_WRONLY);
    if (work >= 0) overwrote = ::pwrite(work, junk.data(), junk.size(), 0) == 4096 || overwrote;
  }
  if (work >= 0) ::close(work);
  ASSERT_TRUE(overwrote) << "the work file never appeared";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(text_of(out),
            "Creating new archive: T.ZUL\n"
            "Adding file:   BIG.TXT        analyzing, crunching, left out.\n"
            "Temporary file changed while packing: big.txt\n"
            "Adding file:   SMALL.TXT      analyzing, storing, done.\n");
  std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].name, "SMALL.TXT");
  // The file left out stays, whole; the one archived was moved.
  EXPECT_EQ(read_file(d.file("big.txt")), big);
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "big.txt", "out"}));
}

}  // namespace
