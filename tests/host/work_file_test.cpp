// Work files shared by name between zul processes: a name held by a running zul is never
// touched, a stale one is taken over, and the file is gone once removed.
#include "host/work_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "host_fixture.h"

namespace {

using WorkFileLocks = InTempDir;

TEST_F(WorkFileLocks, ANameInUseGetsAPrivateNameBesideIt) {
  WorkFile first;
  ASSERT_TRUE(create_work_file(first, "$ZULTEMP.CRN", WorkNameBusy::USE_PRIVATE_NAME));
  put_byte(first.out, 'A');
  out_flush(first.out);
  WorkFile second;
  ASSERT_TRUE(create_work_file(second, "$ZULTEMP.CRN", WorkNameBusy::USE_PRIVATE_NAME));
  EXPECT_NE(second.path, first.path);
  EXPECT_EQ(second.path[0], '.');  // hidden: no directory search lists it
  put_byte(second.out, 'B');
  out_flush(second.out);
  // Neither emptied nor wrote the other's file.
  EXPECT_EQ(text_of("$ZULTEMP.CRN"), "A");
  EXPECT_EQ(text_of(second.path), "B");
  EXPECT_EQ(remove_work_file(second), 0);
  EXPECT_EQ(remove_work_file(first), 0);
  EXPECT_EQ(list_dir("."), std::vector<std::string>{});
}

// Another process's lock counts as much as our own: the child holds the name while the
// parent makes its work file.
TEST_F(WorkFileLocks, AnotherProcessHoldingTheNameIsNotTouched) {
  write_file("$ZULTEMP.CVT", "theirs");
  ASSERT_EQ(::chmod("$ZULTEMP.CVT", 0600), 0);  // what a zul leaves: taken over once free
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(hold[1]);
    int fd = ::open("$ZULTEMP.CVT", O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    if (::read(hold[0], &c, 1) < 0) ::_exit(1);  // until the parent closes its end
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  WorkFile w;
  ASSERT_TRUE(create_work_file(w, "$ZULTEMP.CVT", WorkNameBusy::USE_PRIVATE_NAME));
  EXPECT_NE(w.path, "$ZULTEMP.CVT");
  EXPECT_EQ(text_of("$ZULTEMP.CVT"), "theirs");
  EXPECT_EQ(remove_work_file(w), 0);
  ::close(hold[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  // Released: the name is stale now and is taken over.
  WorkFile again;
  ASSERT_TRUE(create_work_file(again, "$ZULTEMP.CVT", WorkNameBusy::USE_PRIVATE_NAME));
  EXPECT_EQ(again.path, "$ZULTEMP.CVT");
  EXPECT_EQ(remove_work_file(again), 0);
}

TEST_F(WorkFileLocks, WaitingTakesTheNameOnceItIsFree) {
  WorkFile first;
  ASSERT_TRUE(create_work_file(first, "$ZULTEMP.BAT", WorkNameBusy::WAIT));
  put_byte(first.out, 'A');
  ASSERT_TRUE(finish_writing_work_file(first));  // still locked after the writer closes
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(first.lock_fd);  // the parent's lock, shared across fork, is the parent's
    WorkFile w;
    if (!create_work_file(w, "$ZULTEMP.BAT", WorkNameBusy::WAIT)) ::_exit(1);
    if (w.path != "$ZULTEMP.BAT") ::_exit(2);
    put_byte(w.out, 'B');
    finish_writing_work_file(w);
    ::_exit(0);  // the kernel drops the lock; the file stays, stale
  }
  ASSERT_TRUE(wait_until_waiting_for_lock(pid));
  EXPECT_EQ(text_of("$ZULTEMP.BAT"), "A");  // the child is still waiting
  EXPECT_EQ(remove_work_file(first), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text_of("$ZULTEMP.BAT"), "B");
}

// Only what a killed zul leaves is taken over: a regular file of the running user with one
// link and the work file's own mode. Anything else keeps its bytes and mode; the work goes
// to a private name, and run (which needs the name itself) is told the name is not its own.
TEST_F(WorkFileLocks, OnlyAStaleWorkFileOfOursIsTakenOver) {
  struct Case {
    const char* what;
    unsigned mode;           // of the planted file
    bool second_link;
    bool other_owner;        // given to another uid (root only)
    unsigned work_mode;      // the mode the work file is made with
    bool taken;
  };
  const Case cases[] = {
      {"ours, 0600", 0600, false, false, WORK_FILE_MODE, true},
      {"run's program, 0700", 0700, false, false, WORK_PROGRAM_MODE, true},
      {"open to all", 0666, false, false, WORK_FILE_MODE, false},
      {"readable by others", 0644, false, false, WORK_FILE_MODE, false},
      {"a program's mode for a plain work file", 0700, false, false, WORK_FILE_MODE, false},
      {"a plain work file's mode for a program", 0600, false, false, WORK_PROGRAM_MODE, false},
      {"a second link", 0600, true, false, WORK_FILE_MODE, false},
      {"another user's", 0600, false, true, WORK_FILE_MODE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_owner && !running_as_root()) continue;
    write_file("$ZULTEMP.CRN", "planted");
    ASSERT_EQ(::chmod("$ZULTEMP.CRN", c.mode), 0);
    if (c.second_link) {
      ASSERT_EQ(::link("$ZULTEMP.CRN", "kept"), 0);
    }
    if (c.other_owner) {
      ASSERT_EQ(::chown("$ZULTEMP.CRN", UNPRIVILEGED_UID, UNPRIVILEGED_UID), 0);
    }
    EXPECT_EQ(is_own_work_file("$ZULTEMP.CRN", c.work_mode), c.taken);

    WorkFile w;
    ASSERT_TRUE(create_work_file(w, "$ZULTEMP.CRN", WorkNameBusy::USE_PRIVATE_NAME, c.work_mode));
    put_byte(w.out, 'W');
    ASSERT_TRUE(finish_writing_work_file(w));
    struct stat st;
    ASSERT_EQ(::lstat("$ZULTEMP.CRN", &st), 0);
    if (c.taken) {
      EXPECT_EQ(w.path, "$ZULTEMP.CRN");
      EXPECT_EQ(text_of("$ZULTEMP.CRN"), "W");
    } else {
      EXPECT_NE(w.path, "$ZULTEMP.CRN");
      EXPECT_EQ(text_of("$ZULTEMP.CRN"), "planted");
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      ASSERT_EQ(::lstat(w.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.work_mode);
      EXPECT_EQ(text_of(w.path), "W");
    }
    EXPECT_EQ(remove_work_file(w), 0);

    if (!c.taken) {
      WorkFile named;
      EXPECT_FALSE(create_work_file(named, "$ZULTEMP.CRN", WorkNameBusy::WAIT, c.work_mode));
      EXPECT_TRUE(named.foreign);
      EXPECT_EQ(text_of("$ZULTEMP.CRN"), "planted");
    }
    ::unlink("$ZULTEMP.CRN");
    ::unlink("kept");
    EXPECT_EQ(list_dir("."), std::vector<std::string>{});
  }
}

// The mode is exactly the one asked for, whatever the umask leaves of it: a program must be
// executable, and a stale work file is known by its mode.
TEST_F(WorkFileLocks, CreatedWithExactlyItsMode) {
  const mode_t old = ::umask(0177);
  WorkFile w;
  const bool made = create_work_file(w, "$ZULTEMP.BAT", WorkNameBusy::WAIT, WORK_PROGRAM_MODE);
  ::umask(old);
  ASSERT_TRUE(made);
  struct stat st;
  ASSERT_EQ(::stat("$ZULTEMP.BAT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(remove_work_file(w), 0);
}

// What is read back is summed the same way whatever the blocks: a changed byte, a missing one
// or a write that went back shows.
TEST(WorkSum, SameBytesInOtherBlocksAgreeAndAChangeShows) {
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 13);
  auto sum_in = [&](const Bytes& b, std::initializer_list<size_t> cuts) {
    WorkSum s;
    size_t at = 0;
    for (size_t cut : cuts) {
      work_sum_add(s, static_cast<int64_t>(at), b.data() + at, cut - at);
      at = cut;
    }
    work_sum_add(s, static_cast<int64_t>(at), b.data() + at, b.size() - at);
    return s;
  };
  const WorkSum whole = sum_in(data, {});
  EXPECT_TRUE(same_work_sum(whole, sum_in(data, {1, 3, 8, 9, 17, 500, 999})));
  EXPECT_TRUE(same_work_sum(whole, sum_in(data, {256, 512, 768})));
  Bytes changed = data;
  changed[333] ^= 0x40;
  EXPECT_FALSE(same_work_sum(whole, sum_in(changed, {3})));
  Bytes swapped = data;  // two words trade places: the same words, in another order
  std::swap_ranges(swapped.begin() + 8, swapped.begin() + 16, swapped.begin() + 64);
  EXPECT_FALSE(same_work_sum(whole, sum_in(swapped, {})));
  Bytes shorter(data.begin(), data.end() - 1);
  EXPECT_FALSE(same_work_sum(whole, sum_in(shorter, {})));
  WorkSum back;
  work_sum_add(back, 0, data.data(), 100);
  work_sum_add(back, 50, data.data() + 50, 950);  // the writer went back
  EXPECT_FALSE(same_work_sum(whole, back));
}

}  // namespace
