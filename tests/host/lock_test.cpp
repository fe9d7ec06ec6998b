// The rewrite lock: taken at once when free, refused after its patience when held.
#include "host/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "host_fixture.h"

namespace {

using LockTest = InTempDir;

// flock locks belong to an open file description: the test's own open of the directory
// stands for another process.
TEST_F(LockTest, APatienceEndsInBusyWhileAnotherHoldsTheLockAndNothingIsHeld) {
  int other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_EQ(lock_directory("", 0), LOCK_BUSY);
  EXPECT_EQ(lock_directory(dir.path, 1), LOCK_BUSY);
  ::close(other);  // given up: the next try has it
  EXPECT_EQ(lock_directory("", 0), LOCKED);
  // Held now: another open of the directory cannot take it until it is dropped.
  other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  unlock_directory();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(LockTest, AMissingDirectoryIsNoLock) {
  EXPECT_EQ(lock_directory("no_such_directory", 0), LOCK_NO_DIRECTORY);
  EXPECT_EQ(lock_directory("no_such_directory"), LOCK_NO_DIRECTORY);
}

}  // namespace
