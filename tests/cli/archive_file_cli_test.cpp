// The archive file under hostile conditions: unreadable archives, permissions, symbolic
// links, damaged entries, signals and two rewrites at once. The old archive must always
// survive whole, and nothing half-made may be left beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

std::vector<std::string> names_of(const Bytes& archive) {
  std::vector<std::string> n;
  for (const ArchiveEntry& e : entries_of(archive)) n.push_back(e.name);
  return n;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

unsigned mode_of(const std::string& path) { return stat_of(path).st_mode & 07777; }

// zul started in the background in `dir`, standard input empty, standard output to
// `out_fd` and the error stream to `err_fd` (or /dev/null), ZULTEMP unset. An alarm ends a
// zul that hangs, so that a fault fails the test instead of stopping the whole run.
pid_t start_zul(const std::string& dir, const std::vector<std::string>& args, int out_fd = -1,
                int err_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out_fd >= 0 ? out_fd : null, 1);
    ::dup2(err_fd >= 0 ? err_fd : null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::unsetenv("ZULTEMP");
    ::alarm(60);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(ZUL_BINARY)};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(ZUL_BINARY, argv.data());
    ::_exit(121);
  }
  return pid;
}

// The exit code, or 1000 + the signal that ended it.
int wait_zul(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

bool still_running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

RunResult zul(const TempDir& d, const std::vector<std::string>& args) {
  return run_zul(d.path, args, "", {"ZULTEMP"});
}

// --- An archive that is there but cannot be read is never replaced -----------------------

TEST(ArchiveFileCli, ArchiveThatCannotBeReadIsFatalAndUntouched) {
  struct Case {
    const char* what;
    void (*make)(const TempDir&);
  } const cases[] = {
      {"no read permission",
       [](const TempDir& d) {
         write_file(d.file("T.ZUL"), archive_bytes({text_entry("OLD.C", "old")}));
         ::chmod(d.file("T.ZUL").c_str(), 0200);
       }},
      {"a directory", [](const TempDir& d) { ::mkdir(d.file("T.ZUL").c_str(), 0755); }},
      {"a dangling link", [](const TempDir& d) { ::symlink("gone.zul", d.file("T.ZUL").c_str()); }},
  };
  for (const Case& c : cases) {
    for (const char* command : {"a", "d", "c"}) {
      SCOPED_TRACE(std::string(c.what) + ", command " + command);
      TempDir d;
      open_to_all(d.path);
      c.make(d);
      write_file(d.file("note.txt"), "a note");
      const std::vector<std::string> before = list_dir(d.path);
      struct stat old = stat_of(d.file("T.ZUL"));
      RunResult r = run_zul_unprivileged(d.path, {command, "t", "note.txt"}, "", {"ZULTEMP"});
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "\nABORT:- Cannot read archive: T.ZUL\n");
      EXPECT_EQ(list_dir(d.path), before);
      struct stat now = stat_of(d.file("T.ZUL"));
      EXPECT_EQ(now.st_ino, old.st_ino);
      EXPECT_EQ(now.st_mode, old.st_mode);
    }
  }
}

// Only a, m and u make a new archive: the others have nothing to act on. A mistyped name
// ends the run and creates nothing, option B included, also in a directory that is not there.
TEST(ArchiveFileCli, OnlyAddMoveAndUpdateMakeANewArchive) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } const cases[] = {
      {{"d", "nosuch", "x.c"}, "\nABORT:- Cannot read archive: NOSUCH.ZUL\n"},
      {{"db", "nosuch", "x.c"}, "\nABORT:- Cannot read archive: NOSUCH.ZUL\n"},
      {{"c", "nosuch"}, "\nABORT:- Cannot read archive: NOSUCH.ZUL\n"},
      {{"c", "nosuch", "*.c"}, "\nABORT:- Cannot read archive: NOSUCH.ZUL\n"},
      {{"f", "nosuch", "readme.md"}, "\nABORT:- Cannot read archive: NOSUCH.ZUL\n"},
      {{"fb", "nosuch"}, "\nABORT:- Cannot read archive: NOSUCH.ZUL\n"},
      {{"d", "gone/nosuch", "x.c"}, "\nABORT:- Cannot read archive: GONE/NOSUCH.ZUL\n"},
      {{"f", "gone/nosuch", "readme.md"}, "\nABORT:- Cannot read archive: GONE/NOSUCH.ZUL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir d;
    write_file(d.file("readme.md"), "read me");
    RunResult r = run_zul(d.path, c.args, "", {"ZULTEMP"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"readme.md"});
  }
  for (const char* command : {"a", "m", "u"}) {
    SCOPED_TRACE(command);
    TempDir d;
    write_file(d.file("readme.md"), "read me");
    RunResult r = run_zul(d.path, {command, "new", "readme.md"}, "", {"ZULTEMP"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Creating new archive: NEW.ZUL\n", 0), 0u) << r.out;
    EXPECT_EQ(names_of(read_file(d.file("NEW.ZUL"))), std::vector<std::string>{"README.MD"});
  }
}

// --- Permission bits, group and owner --------------------------------------------------

TEST(ArchiveFileCli, RewriteKeepsTheModeOfTheOldArchive) {
  for (unsigned mode : {0600u, 0640u, 0444u, 0664u}) {
    SCOPED_TRACE(mode);
    TempDir d;
    write_file(d.file("st.zul"), archive_bytes({text_entry("OLD.H", "old")}));
    ::chmod(d.file("st.zul").c_str(), mode);
    write_file(d.file("new.h"), "new");
    RunResult r = zul(d, {"an", "st", "new.h"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(names_of(read_file(d.file("st.zul"))), (std::vector<std::string>{"NEW.H", "OLD.H"}));
    EXPECT_EQ(mode_of(d.file("st.zul")), mode);
  }
}

TEST(ArchiveFileCli, RewriteKeepsTheOwnerAndGroupWhereZulMaySetThem) {
  if (!running_as_root()) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("OLD.C", "old")}));
  ASSERT_EQ(::chown(d.file("T.ZUL").c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_UID), 0);
  ::chmod(d.file("T.ZUL").c_str(), 0640);
  write_file(d.file("b.c"), "bee");
  RunResult r = zul(d, {"an", "t", "b.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st = stat_of(d.file("T.ZUL"));
  EXPECT_EQ(st.st_uid, UNPRIVILEGED_UID);
  EXPECT_EQ(st.st_gid, UNPRIVILEGED_UID);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_of(read_file(d.file("T.ZUL"))), (std::vector<std::string>{"B.C", "OLD.C"}));
}

TEST(ArchiveFileCli, NewArchiveHasTheModeOfAnyNewFile) {
  for (mode_t mask : {022u, 077u, 0u}) {
    SCOPED_TRACE(mask);
    TempDir d;
    write_file(d.file("a.c"), "a");
    mode_t old = ::umask(mask);
    RunResult r = zul(d, {"an", "t", "a.c"});
    ::umask(old);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of(d.file("T.ZUL")), 0666u & ~mask);
  }
}

// --- Symbolic links ----------------------------------------------------------------------

TEST(ArchiveFileCli, LinkPlantedAtTheNewArchiveIsNeverFollowed) {
  TempDir d, elsewhere;
  const std::string victim = elsewhere.file("victim");
  write_file(victim, "precious");
  Bytes old = archive_bytes({text_entry("OLD.C", "old")});
  write_file(d.file("T.ZUL"), old);
  write_file(d.file("f.c"), "eff");
  ASSERT_EQ(::symlink(victim.c_str(), d.file("T.$$$").c_str()), 0);
  RunResult r = zul(d, {"an", "t", "f.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(text_of(victim), "precious");
  EXPECT_TRUE(S_ISREG(stat_of(d.file("T.ZUL")).st_mode));
  EXPECT_EQ(names_of(read_file(d.file("T.ZUL"))), (std::vector<std::string>{"F.C", "OLD.C"}));
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "f.c"}));
}

// In a shared sticky directory another user's link cannot be removed: the rewrite stops.
TEST(ArchiveFileCli, AnotherUsersLinkAtTheNewArchiveStopsTheRewrite) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to plant a link as another user";
  TempDir d, elsewhere;
  ::chmod(d.path.c_str(), 01777);
  open_to_all(elsewhere.path);
  const std::string victim = elsewhere.file("victim");
  write_file(victim, "precious");
  ::chmod(victim.c_str(), 0666);
  Bytes old = archive_bytes({text_entry("OLD.C", "old")});
  write_file(d.file("T.ZUL"), old);
  write_file(d.file("f.c"), "eff");
  ASSERT_EQ(::symlink(victim.c_str(), d.file("T.$$$").c_str()), 0);
  RunResult r = run_zul_unprivileged(d.path, {"an", "t", "f.c"}, "", {"ZULTEMP"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Cannot create archive copy: T.$$$\n");
  EXPECT_EQ(text_of(victim), "precious");
  EXPECT_EQ(read_file(d.file("T.ZUL")), old);
  EXPECT_TRUE(S_ISLNK(stat_of(d.file("T.$$$")).st_mode));
}

TEST(ArchiveFileCli, ArchiveThatIsALinkRewritesTheFileItPointsTo) {
  TempDir d;
  ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0);
  Bytes old = archive_bytes({text_entry("OLD.C", "old")});
  write_file(d.file("sub/real.zul"), old);
  ::chmod(d.file("sub/real.zul").c_str(), 0640);
  ASSERT_EQ(::symlink("sub/real.zul", d.file("mine.zul").c_str()), 0);
  write_file(d.file("f.c"), "eff");
  RunResult r = zul(d, {"abn", "mine", "f.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Keeping backup archive: sub/REAL.BAK\n");
  // The link stays a link; its target holds the new archive, the backup stands beside it.
  char target[64] = {};
  ASSERT_GT(::readlink(d.file("mine.zul").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "sub/real.zul");
  EXPECT_EQ(names_of(read_file(d.file("sub/real.zul"))), (std::vector<std::string>{"F.C", "OLD.C"}));
  EXPECT_EQ(mode_of(d.file("sub/real.zul")), 0640u);
  EXPECT_EQ(read_file(d.file("sub/REAL.BAK")), old);
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"f.c", "mine.zul", "sub"}));
  EXPECT_EQ(list_dir(d.file("sub")), (std::vector<std::string>{"REAL.BAK", "real.zul"}));
  // Reading through the link sees the new archive.
  r = zul(d, {"d", "mine", "old.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_of(read_file(d.file("sub/real.zul"))), std::vector<std::string>{"F.C"});
  EXPECT_EQ(list_dir(d.file("sub")), (std::vector<std::string>{"REAL.BAK", "real.zul"}));
  // A stale new archive beside the target is replaced, and never added as a file.
  write_file(d.file("sub/REAL.$$$"), "stale");
  write_file(d.file("sub/g.c"), "gee");
  r = zul(d, {"an", "mine", "sub/*.$$$", "sub/g.c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_of(read_file(d.file("sub/real.zul"))), (std::vector<std::string>{"F.C", "G.C"}));
  EXPECT_EQ(list_dir(d.file("sub")), (std::vector<std::string>{"REAL.BAK", "g.c", "real.zul"}));
}

// --- A damaged old archive is never made worse -----------------------------------------

TEST(ArchiveFileCli, EntryRunningPastTheEndIsNeverCopied) {
  EntrySpec a = text_entry("A.C", "aaa");
  EntrySpec cut = text_entry("CUT.C", "abc");
  cut.packed_size = 0x7F000003;  // one flipped size byte: the body now runs far past the end
  Bytes damaged = entry_bytes(a);
  Bytes b = entry_bytes(cut);
  damaged.insert(damaged.end(), b.begin(), b.end());
  const Bytes end = end_marker();
  damaged.insert(damaged.end(), end.begin(), end.end());
  struct Case {
    std::vector<std::string> args;
  } const cases[] = {
      {{"a", "t", "new.c"}}, {{"m", "t", "new.c"}},  {{"u", "t", "a.c"}},
      {{"f", "t", "a.c"}},   {{"d", "t", "a.c"}},    {{"c", "t", "a.c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir d;
    write_file(d.file("T.ZUL"), damaged);
    write_file(d.file("new.c"), "new");
    write_file(d.file("a.c"), "newer a");
    set_mtime(d.file("a.c"), 2030, 1, 1, 0, 0, 0);
    const std::vector<std::string> before = list_dir(d.path);
    RunResult r = zul(d, c.args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "\nABORT:- Archive truncated in file CUT.C\n");
    EXPECT_EQ(read_file(d.file("T.ZUL")), damaged);
    EXPECT_EQ(list_dir(d.path), before);
  }
  // The damaged entry itself can still be deleted: it is not copied.
  TempDir d;
  write_file(d.file("T.ZUL"), damaged);
  RunResult r = zul(d, {"d", "t", "cut.c"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(d.file("T.ZUL")), archive_bytes({a}));
}

// An archive that ends inside a header: the header's missing fields are not made up.
TEST(ArchiveFileCli, HeaderCutShortIsNeverCopied) {
  Bytes damaged = entry_bytes(text_entry("A.C", "aaa"));
  const Bytes cut = entry_bytes(text_entry("CUT.C", ""));
  damaged.insert(damaged.end(), cut.begin(), cut.begin() + 2 + 16);  // name and half the size
  TempDir d;
  write_file(d.file("T.ZUL"), damaged);
  write_file(d.file("new.c"), "new");
  RunResult r = zul(d, {"a", "t", "new.c"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- Archive truncated in file CUT.C\n");
  EXPECT_EQ(read_file(d.file("T.ZUL")), damaged);
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "new.c"}));
}

// --- Nothing half-made is left behind --------------------------------------------------

TEST(ArchiveFileCli, FatalErrorsLeaveNoNewArchive) {
  TempDir d;
  write_file(d.file("notes.txt"), "plain text, not an archive\n");
  write_file(d.file("f.txt"), "f");
  RunResult r = zul(d, {"a", "notes.txt", "f.txt"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "\nABORT:- NOTES.TXT is not an archive\n");
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"f.txt", "notes.txt"}));
  EXPECT_EQ(text_of(d.file("notes.txt")), "plain text, not an archive\n");
}

// zul is held mid-run by a full standard output pipe (nobody reads it), so the signal
// always arrives while the new archive is being written.
TEST(ArchiveFileCli, SignalDuringALargeAddLeavesTheOldArchiveAlone) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : signals) {
    SCOPED_TRACE(sig);
    TempDir d;
    Bytes old = archive_bytes({text_entry("OLD.C", "old")});
    write_file(d.file("INTR.ZUL"), old);
    ::chmod(d.file("INTR.ZUL").c_str(), 0644);
    char name[32];
    for (int k = 0; k < 3000; ++k) {  // 3,000 progress lines: far more than a pipe holds
      std::snprintf(name, sizeof name, "F%04d.C", k);
      write_file(d.file(name), "x");
    }
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = start_zul(d.path, {"a", "intr", "*.c"}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    bool seen = false;
    for (int k = 0; k < 30000 && !seen; ++k) {
      seen = path_exists(d.file("INTR.$$$"));
      if (!seen) ::usleep(1000);
    }
    ASSERT_TRUE(seen) << "the new archive never appeared";
    // Others cannot read the new archive while it is written.
    EXPECT_EQ(mode_of(d.file("INTR.$$$")), 0600u);
    ::kill(pid, sig);
    EXPECT_EQ(wait_zul(pid), 128 + sig);
    ::close(pipe_fds[0]);
    EXPECT_FALSE(path_exists(d.file("INTR.$$$")));
    EXPECT_EQ(read_file(d.file("INTR.ZUL")), old);
    EXPECT_EQ(mode_of(d.file("INTR.ZUL")), 0644u);
  }
}

// --- Two rewrites at once ----------------------------------------------------------------

// The test takes the lock a rewrite takes, on the archive's directory.
struct HeldLock {
  int fd = -1;
  explicit HeldLock(const std::string& dir) {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // not inherited by zul
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~HeldLock() { release(); }
};

TEST(ArchiveFileCli, RewriteWaitsForTheLockAndReadsWhatTheFirstOneLeft) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.C", "a")}));
  write_file(d.file("b.c"), "bee");
  HeldLock lock(d.path);
  pid_t pid = start_zul(d.path, {"an", "t", "b.c"});
  ASSERT_TRUE(wait_until_waiting_for_lock(pid));
  EXPECT_TRUE(still_running(pid));
  EXPECT_FALSE(path_exists(d.file("T.$$$")));
  // Reading takes no lock.
  pid_t reader = start_zul(d.path, {"l", "t"});
  EXPECT_EQ(wait_zul(reader), 0);
  // What another rewrite would do while it holds the lock: put a new archive in place.
  write_file(d.file("T.NEW"), archive_bytes({text_entry("A.C", "a"), text_entry("X.C", "x")}));
  ASSERT_EQ(::rename(d.file("T.NEW").c_str(), d.file("T.ZUL").c_str()), 0);
  lock.release();
  EXPECT_EQ(wait_zul(pid), 0);
  EXPECT_EQ(names_of(read_file(d.file("T.ZUL"))), (std::vector<std::string>{"A.C", "B.C", "X.C"}));
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "b.c"}));
}

// A new archive too: the second run finds the archive the first one created.
TEST(ArchiveFileCli, NewArchiveRewriteWaitsForTheLock) {
  TempDir d;
  write_file(d.file("b.c"), "bee");
  HeldLock lock(d.path);
  pid_t pid = start_zul(d.path, {"an", "t", "b.c"});
  ASSERT_TRUE(wait_until_waiting_for_lock(pid));
  EXPECT_TRUE(still_running(pid));
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.C", "a")}));
  lock.release();
  EXPECT_EQ(wait_zul(pid), 0);
  EXPECT_EQ(names_of(read_file(d.file("T.ZUL"))), (std::vector<std::string>{"A.C", "B.C"}));
}

// The lock held by another user, who may read the directory: anyone may hold it for as
// long as they like. A rewrite says so once the wait passes a second, and then waits on.
TEST(ArchiveFileCli, ARewriteKeptWaitingForTheLockSaysSoOnce) {
  struct Case {
    const char* archive;
    const char* dir;    // the archive's directory, under the test's
    const char* shown;  // as the message shows it
  } const cases[] = {{"t", "", "."}, {"sub/t", "sub", "sub"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir d;
    open_to_all(d.path);
    const std::string dir = *c.dir ? d.file(c.dir) : d.path;
    if (*c.dir) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
    write_file(d.file("b.c"), "bee");
    // The other user takes the lock, tells the test, and holds it until the test closes
    // the pipe it waits on (a pipe that zul, started later, does not inherit).
    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
      if (running_as_root() && (::setgid(UNPRIVILEGED_UID) != 0 || ::setuid(UNPRIVILEGED_UID) != 0))
        ::_exit(122);
      int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "L", 1) != 1) ::_exit(123);
      char byte;
      ::close(release[1]);
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user could not take the lock";
    ::close(ready[0]);

    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_t pid = start_zul(d.path, {"an", c.archive, "b.c"}, -1, err[1]);
    ::close(err[1]);
    const std::string want = std::string("Waiting for the lock on ") + c.shown + "\n";
    std::string seen;
    while (seen.find(want) == std::string::npos) {
      pollfd p = {err[0], POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;  // only bounds a test that has failed
      char buf[256];
      ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(still_running(pid)) << "a rewrite waits for the lock";
    ::close(release[1]);
    int holder_status = 0;
    ::waitpid(holder, &holder_status, 0);
    EXPECT_TRUE(WIFEXITED(holder_status) && WEXITSTATUS(holder_status) == 0) << holder_status;
    EXPECT_EQ(wait_zul(pid), 0);
    char rest[256];
    const ssize_t more = ::read(err[0], rest, sizeof rest);
    EXPECT_EQ(more, 0) << std::string(rest, more > 0 ? static_cast<size_t>(more) : 0);
    ::close(err[0]);
    EXPECT_EQ(names_of(read_file(dir + "/T.ZUL")), std::vector<std::string>{"B.C"});
  }
}

TEST(ArchiveFileCli, TwoRewritesAtOnceLoseNoUpdate) {
  const Bytes one = text_like(200000, 1), two = text_like(200000, 2);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TempDir d;
    bool old = round % 2 == 0;  // every other round starts without an archive
    if (old) write_file(d.file("T.ZUL"), archive_bytes({text_entry("OLD.C", "old")}));
    write_file(d.file("one.c"), one);
    write_file(d.file("two.c"), two);
    pid_t p1 = start_zul(d.path, {"an", "t", "one.c"});
    pid_t p2 = start_zul(d.path, {"an", "t", "two.c"});
    EXPECT_EQ(wait_zul(p1), 0);
    EXPECT_EQ(wait_zul(p2), 0);
    std::vector<std::string> want{"ONE.C", "TWO.C"};
    if (old) want.push_back("OLD.C");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_of(read_file(d.file("T.ZUL"))), want);
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "one.c", "two.c"}));
    RunResult r = zul(d, {"t", "t"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
}

}  // namespace
