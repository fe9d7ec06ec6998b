// Work files shared by name between zul processes: a name held by a running zul is never
// touched, a stale one is taken over, and the file is gone once removed.
#include "host/work_file.h"

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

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
  ::usleep(200 * 1000);
  EXPECT_EQ(text_of("$ZULTEMP.BAT"), "A");  // the child is still waiting
  EXPECT_EQ(remove_work_file(first), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text_of("$ZULTEMP.BAT"), "B");
}

}  // namespace
