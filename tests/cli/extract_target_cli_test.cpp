// Which file extraction writes, and how: never a file that only shares the entry's short
// name, never through a symbolic link, never over the archive being read, never half: the
// old file stays whole until the new one is complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "support/test_util.h"

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : list_dir(dir))
    if (n.rfind(".zul-", 0) == 0) found.push_back(n);
  return found;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct TargetCase {
  const char* what;
  std::map<std::string, std::string> before;  // host files and their contents
  std::vector<const char*> entries;           // each holds "new"
  bool asked;                                 // the overwrite question comes (answered y)
  std::map<std::string, std::string> after;   // every file but the archive
};

TEST(ExtractTargetCli, WritesOnlyAFileOfTheSameNameIgnoringCase) {
  const TargetCase cases[] = {
      {"short name only", {{"verylongname.txt", "old"}}, {"VERYLONG.TXT"}, false,
       {{"VERYLONG.TXT", "new"}, {"verylongname.txt", "old"}}},
      {"same name ignoring case", {{"aio.h", "old"}}, {"AIO.H"}, true, {{"aio.h", "new"}}},
      {"first in byte order", {{"Aio.H", "a"}, {"aio.h", "b"}}, {"AIO.H"}, true,
       {{"Aio.H", "new"}, {"aio.h", "b"}}},
      {"exact name first", {{"AIO.H", "a"}, {"Aio.H", "b"}}, {"AIO.H"}, true,
       {{"AIO.H", "new"}, {"Aio.H", "b"}}},
      {"several in one directory", {{"a.c", "1"}, {"b.c", "2"}, {"longname.c", "3"}},
       {"A.C", "B.C", "LONGNAME.C"}, true,
       {{"a.c", "new"}, {"b.c", "new"}, {"longname.c", "new"}}},
      {"long extension", {{"readme.text", "old"}}, {"README.TEX"}, false,
       {{"README.TEX", "new"}, {"readme.text", "old"}}},
  };
  for (const TargetCase& c : cases) {
    TempDir d;
    std::vector<EntrySpec> entries;
    for (const char* e : c.entries) entries.push_back(text_entry(e, "new"));
    write_file(d.file("T.ZUL"), archive_bytes(entries));
    for (const auto& [name, text] : c.before) write_file(d.file(name), text);
    RunResult r = run_zul(d.path, {"x", "t"}, "y\ny\ny\n");
    EXPECT_EQ(count_of(r.out, "Overwrite it (y/n)? "), c.asked ? c.entries.size() : 0u)
        << c.what << "\n" << r.out;
    std::vector<std::string> want = {"T.ZUL"};
    for (const auto& [name, text] : c.after) {
      want.push_back(name);
      EXPECT_EQ(text_of(d.file(name)), text) << c.what << ": " << name;
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(d.path), want) << c.what;
  }
}

TEST(ExtractTargetCli, ReplacesASymbolicLinkAndLeavesItsTargetAlone) {
  struct LinkCase {
    const char* link_name;
    const char* target;  // relative to the extraction directory
    const char* command;
  };
  const LinkCase cases[] = {
      {"aio.h", "../outside/t", "xw"},      // to a file: never written through
      {"AIO.H", "../outside/t", "x"},       // asked about (a file is there), then replaced
      {"aio.h", "../outside/none", "x"},    // dangling: nothing is created where it points
      {"aio.h", "../outside", "xw"},        // to a directory: nothing is created inside
  };
  for (const LinkCase& c : cases) {
    TempDir d;
    ASSERT_EQ(::mkdir(d.file("outside").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(d.file("work").c_str(), 0755), 0);
    write_file(d.file("outside/t"), "keep");
    ::chmod(d.file("outside/t").c_str(), 0640);
    write_file(d.file("work/T.ZUL"), archive_bytes({text_entry("AIO.H", "new")}));
    ASSERT_EQ(::symlink(c.target, d.file(std::string("work/") + c.link_name).c_str()), 0);
    RunResult r = run_zul(d.file("work"), {c.command, "t"}, "y\n");
    EXPECT_EQ(r.exit_code, 0) << c.target << r.out;
    std::string placed = d.file(std::string("work/") + c.link_name);
    EXPECT_TRUE(is_regular_file(placed)) << c.target;
    EXPECT_EQ(text_of(placed), "new") << c.target;
    EXPECT_EQ(list_dir(d.file("outside")), std::vector<std::string>{"t"}) << c.target;
    EXPECT_EQ(text_of(d.file("outside/t")), "keep") << c.target;
    EXPECT_EQ(mode_of(d.file("outside/t")), 0640u) << c.target;
    std::vector<std::string> names = {c.link_name, "T.ZUL"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_dir(d.file("work")), names);
  }
}

TEST(ExtractTargetCli, ModeOfAFileWrittenOverOrNew) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("KEPT.C", "new"), text_entry("NEW.C", "new"),
                                             text_entry("EXEC.SH", "new")}));
  write_file(d.file("kept.c"), "old");
  ::chmod(d.file("kept.c").c_str(), 0604);
  write_file(d.file("exec.sh"), "old");
  ::chmod(d.file("exec.sh").c_str(), 0750);
  mode_t old_mask = ::umask(027);
  RunResult r = run_zul(d.path, {"xw", "t"});
  ::umask(old_mask);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(text_of(d.file("kept.c")), "new");
  EXPECT_EQ(mode_of(d.file("kept.c")), 0604u);
  EXPECT_EQ(mode_of(d.file("exec.sh")), 0750u);
  EXPECT_EQ(mode_of(d.file("NEW.C")), 0640u);  // 0666 less the umask 027
}

// Root extracting in a shared (sticky) directory over a file another user planted there,
// open to all: the new bytes are root's, with the mode a new file gets under the umask, so
// the planter can read none of them.
TEST(ExtractTargetCli, FileOfAnotherUserBecomesTheRunningUsers) {
  if (!running_as_root()) GTEST_SKIP() << "only root can replace a file of another user";
  TempDir d;
  const std::string shared = d.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  write_file(shared + "/T.ZUL", archive_bytes({text_entry("SECRET.C", "new")}));
  write_file(shared + "/secret.c", "planted");
  ::chmod((shared + "/secret.c").c_str(), 0666);
  ASSERT_EQ(::chown((shared + "/secret.c").c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_UID), 0);
  for (mode_t mask : {077, 022}) {
    const mode_t old_mask = ::umask(mask);
    RunResult r = run_zul(shared, {"xw", "t"});
    ::umask(old_mask);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    struct stat st;
    ASSERT_EQ(::stat((shared + "/secret.c").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "umask " << mask;
    EXPECT_EQ(st.st_gid, ::getegid()) << "umask " << mask;
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << "umask " << mask;
    EXPECT_EQ(text_of(shared + "/secret.c"), "new");
    EXPECT_EQ(list_dir(shared), (std::vector<std::string>{"T.ZUL", "secret.c"}));
    // The same planted file again for the next mask.
    ::chmod((shared + "/secret.c").c_str(), 0666);
    ASSERT_EQ(::chown((shared + "/secret.c").c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_UID), 0);
  }
}

// An entry that fails its checksum never goes over a file that stands at its name: the file
// stays whole, the damaged bytes go, and the run says so and ends with 2. Where no file
// stood, the damaged bytes are left, for a rescue. At one thread and with the read-ahead.
TEST(ExtractTargetCli, AnEntryThatFailsItsChecksumLeavesTheFileAtItsName) {
  EntrySpec bad = text_entry("BAD.C", "damaged");
  bad.crc = 0x1234;
  EntrySpec fresh = text_entry("FRESH.C", "damaged too");
  fresh.crc = 0x4321;
  const Bytes archive = archive_bytes({bad, fresh, text_entry("OK.C", "sound")});
  struct Case {
    std::vector<std::string> args;
    std::string input, out;
  };
  const Case cases[] = {
      {{"x", "t"}, "y\n",
       "Extracting file: BAD.C\nWARNING: File BAD.C already exists!  Overwrite it (y/n)? "
       "WARNING: File BAD.C fails CRC check\nBAD.C not extracted.\n"
       "Extracting file: FRESH.C\nWARNING: File FRESH.C fails CRC check\n"
       "Extracting file: OK.C\n"},
      {{"xw", "t"}, "", "Extracting file: BAD.C\nExtracting file: FRESH.C\nExtracting file: OK.C\n"},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "15"}) {
      const std::string what = c.args[0] + " at " + threads + " threads";
      TempDir d;
      write_file(d.file("T.ZUL"), archive);
      write_file(d.file("bad.c"), "the sound file");
      RunResult r = run_zul(d.path, c.args, c.input, {std::string("ZULTHREADS=") + threads});
      EXPECT_EQ(r.exit_code, 2) << what;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(text_of(d.file("bad.c")), "the sound file") << what;
      EXPECT_EQ(text_of(d.file("FRESH.C")), "damaged too") << what;
      EXPECT_EQ(text_of(d.file("OK.C")), "sound") << what;
      EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"FRESH.C", "OK.C", "T.ZUL", "bad.c"}))
          << what;
    }
  }
}

TEST(ExtractTargetCli, ReadOnlyFileAndDirectoryAreNotReplaced) {
  TempDir d;
  open_to_all(d.path);
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("LOCKED.C", "new"), text_entry("DIR.C", "new"),
                                             text_entry("OK.C", "new")}));
  ::chmod(d.file("T.ZUL").c_str(), 0644);
  write_file(d.file("locked.c"), "old");
  ::chmod(d.file("locked.c").c_str(), 0444);
  ASSERT_EQ(::mkdir(d.file("dir.c").c_str(), 0755), 0);
  RunResult r = run_zul_unprivileged(d.path, {"x", "t"}, "y\n");
  EXPECT_NE(r.out.find("Cannot create LOCKED.C\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Cannot create DIR.C\n"), std::string::npos) << r.out;
  EXPECT_EQ(text_of(d.file("locked.c")), "old");
  EXPECT_EQ(text_of(d.file("OK.C")), "new");
  EXPECT_TRUE(temporary_files(d.path).empty());
}

TEST(ExtractTargetCli, NeverWritesOverTheArchiveBeingRead) {
  struct ArchiveCase {
    const char* host_name;
    const char* command;
  };
  for (const ArchiveCase& c : {ArchiveCase{"T.ZUL", "xw"}, ArchiveCase{"t.zul", "xw"},
                               ArchiveCase{"T.ZUL", "x"}}) {
    TempDir d;
    Bytes archive = archive_bytes({text_entry("A.C", "a"), text_entry("T.ZUL", "not an archive"),
                                   text_entry("Z.C", "z")});
    write_file(d.file(c.host_name), archive);
    RunResult r = run_zul(d.path, {c.command, "t"}, "y\n");
    bool warnings = std::string(c.command) == "x";  // option W hides the warning
    EXPECT_EQ(r.out.find("Cannot create T.ZUL\n") != std::string::npos, warnings) << r.out;
    EXPECT_EQ(r.out.find("Overwrite"), std::string::npos) << r.out;  // nothing to ask
    EXPECT_EQ(read_file(d.file(c.host_name)), archive) << c.host_name;
    EXPECT_EQ(text_of(d.file("A.C")), "a");
    EXPECT_EQ(text_of(d.file("Z.C")), "z");  // the walk goes on
    EXPECT_EQ(list_dir(d.path).size(), 3u);
  }
}

TEST(ExtractTargetCli, NamesWithControlBytesAreNotCreated) {
  TempDir d;
  write_file(d.file("T.ZUL"),
             archive_bytes({text_entry("A\x01" "B.C", "x"), text_entry("TAB\tX.C", "x"),
                            text_entry("LINE\n.C", "x"), text_entry("ESC\x1b[2J.C", "x"),
                            text_entry("DEL\x7f.C", "x"), text_entry("OK.C", "fine")}));
  RunResult r = run_zul(d.path, {"x", "t"});
  EXPECT_EQ(count_of(r.out, "Cannot create "), 5u) << r.out;
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"OK.C", "T.ZUL"}));
}

// zul started in `dir` without waiting: standard input empty, its output into `out_dir`;
// `file_limit` caps the size of the files it writes (writes beyond fail, SIGXFSZ ignored).
pid_t start_zul(const std::string& dir, const std::vector<std::string>& args,
                const std::string& out_dir, rlim_t file_limit = RLIM_INFINITY) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int in = ::open("/dev/null", O_RDONLY);
  int out = ::open((out_dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open((out_dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::signal(SIGPIPE, SIG_DFL);
  if (file_limit != RLIM_INFINITY) {
    struct rlimit lim = {file_limit, file_limit};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(123);
  }
  if (::chdir(dir.c_str()) != 0) ::_exit(120);
  exec_zul(args);
}

int exit_code_of(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A zul started by a test, stopped and reaped however the test ends.
struct Running {
  pid_t pid = -1;
  int fifo = -1;  // the test's end of the archive, when the archive is a FIFO
  ~Running() {
    if (fifo >= 0) ::close(fifo);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // True (and reaped) once it has ended by itself.
  bool ended() {
    if (::waitpid(pid, nullptr, WNOHANG) != pid) return false;
    pid = -1;
    return true;
  }
  int wait() {
    int code = exit_code_of(pid);
    pid = -1;
    return code;
  }
};

// Starts `zul xw` of the FIFO T.ZUL in `d` and writes it the header and 2 MiB of a 3 MiB text
// entry `name`. Returns once the pipe is empty: zul reads at most one stream buffer (256 KiB)
// ahead of what it has written, so the file is begun and zul waits for the rest of the body.
void start_mid_entry(Running& zul, const TempDir& d, const TempDir& io, const char* name) {
  ASSERT_EQ(::mkfifo(d.file("T.ZUL").c_str(), 0600), 0);
  zul.pid = start_zul(d.path, {"xw", "t"}, io.path);
  // Without a reader the open fails (ENXIO); a zul that has ended never becomes one.
  while (zul.fifo < 0) {
    ASSERT_FALSE(zul.ended()) << "zul ended before it read the archive";
    zul.fifo = ::open(d.file("T.ZUL").c_str(), O_WRONLY | O_NONBLOCK);
    if (zul.fifo < 0) ::usleep(1000);
  }
  ::fcntl(zul.fifo, F_SETFL, 0);
  Bytes entry = entry_bytes(text_entry(name, std::string(3 << 20, 'n')));
  entry.resize(entry.size() - (1 << 20));
  ASSERT_EQ(::write(zul.fifo, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
  for (int unread = 1; unread > 0; ::usleep(1000)) {
    ASSERT_FALSE(zul.ended()) << "zul ended mid-entry";
    ASSERT_EQ(::ioctl(zul.fifo, FIONREAD, &unread), 0);
  }
}

// The archive is a FIFO fed by the test: zul reads what it is given of a large entry and
// then waits for more, so the signal surely comes mid-entry, with no clock involved.
TEST(ExtractTargetCli, SignalMidEntryLeavesTheOldFileWholeAndNoTemporaryFile) {
  // A zul that ended early fails the write instead of ending the test (zul itself is
  // started with the default action: start_zul resets it).
  struct IgnorePipe {
    void (*old)(int) = ::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { ::signal(SIGPIPE, old); }
  } ignore_pipe;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir d, io;
    const std::string old_text = "the old contents, whole\n";
    write_file(d.file("aio.h"), old_text);
    Running zul;
    ASSERT_NO_FATAL_FAILURE(start_mid_entry(zul, d, io, "AIO.H"));

    std::vector<std::string> temps = temporary_files(d.path);
    ASSERT_EQ(temps.size(), 1u) << "the entry goes to a new file beside aio.h";
    EXPECT_EQ(mode_of(d.file(temps[0])), 0600u);  // closed to others while it is written
    EXPECT_EQ(text_of(d.file("aio.h")), old_text);

    ASSERT_EQ(::kill(zul.pid, sig), 0);
    EXPECT_EQ(zul.wait(), 128 + sig) << sig;
    EXPECT_EQ(text_of(d.file("aio.h")), old_text) << sig;
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"T.ZUL", "aio.h"})) << sig;
  }
}

TEST(ExtractTargetCli, WriteFailureLeavesTheOldFileWholeAndNoTemporaryFile) {
  TempDir d, io;
  const std::string old_text = "the old contents, whole\n";
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("SMALL.C", "small"),
                                             text_entry("BIG.C", std::string(3 << 20, 'b'))}));
  write_file(d.file("big.c"), old_text);
  // Files of 1 MiB at most: a later buffer of the big entry fails to reach the disk.
  int code = exit_code_of(start_zul(d.path, {"xw", "t"}, io.path, 1 << 20));
  EXPECT_EQ(code, 255);
  EXPECT_NE(text_of(io.file("stderr")).find("Write fail (disk full?)"), std::string::npos);
  EXPECT_EQ(text_of(d.file("big.c")), old_text);
  EXPECT_EQ(text_of(d.file("SMALL.C")), "small");  // extracted before: complete
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"SMALL.C", "T.ZUL", "big.c"}));
}

// --- New files: unnamed until whole -------------------------------------------------------

// The descriptors of a process that are files without a name (the kernel shows them as
// "/path/#inode (deleted)").
int unnamed_files_of(pid_t pid) {
  int n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : list_dir(dir)) {
    char target[4096];
    const ssize_t len = ::readlink((dir + "/" + fd).c_str(), target, sizeof target - 1);
    if (len <= 0) continue;
    const std::string t(target, static_cast<size_t>(len));
    if (t.find("/#") != std::string::npos && t.size() > 10 && t.compare(t.size() - 10, 10, " (deleted)") == 0) ++n;
  }
  return n;
}

// A large new file part way written has no name at all, and whatever ends zul then (a kill
// that runs no clean-up, or a stop signal) leaves the directory as it was. The archive is a
// FIFO fed by the test, so the end surely comes mid-entry.
TEST(ExtractTargetCli, AStopMidNewFileLeavesNoNameAndNoTemporaryFile) {
  struct IgnorePipe {
    void (*old)(int) = ::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { ::signal(SIGPIPE, old); }
  } ignore_pipe;
  for (int sig : {SIGKILL, SIGTERM}) {
    TempDir d, io;
    Running zul;
    ASSERT_NO_FATAL_FAILURE(start_mid_entry(zul, d, io, "BIG.C"));
    EXPECT_EQ(unnamed_files_of(zul.pid), 1) << "the entry is written to a file without a name";
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"}) << "no name holds a part of it";

    ASSERT_EQ(::kill(zul.pid, sig), 0);
    EXPECT_EQ(zul.wait(), 128 + sig);
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"T.ZUL"}) << sig;
  }
}

// A user without privileges names an unnamed file too (through /proc, where linking the
// descriptor itself would need a capability): the new files are that user's, nothing else is
// left.
TEST(ExtractTargetCli, AnUnprivilegedUserNamesItsNewFiles) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to drop to another user";
  TempDir d;
  open_to_all(d.path);
  write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.C", "a"), text_entry("B.C", std::string(70000, 'b'))}));
  RunResult r = run_zul_unprivileged(d.path, {"x", "t"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"A.C", "B.C", "T.ZUL"}));
  EXPECT_EQ(text_of(d.file("A.C")), "a");
  struct stat st;
  ASSERT_EQ(::stat(d.file("B.C").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, UNPRIVILEGED_UID);
  EXPECT_EQ(st.st_size, 70000);
}

std::vector<std::string> shim_env(const std::vector<std::string>& settings) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env = {"LD_PRELOAD=" ZUL_FAULT_SHIM,
                                  std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                      "verify_asan_link_order=0"};
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// Where unnamed files cannot be made (a file system without them says EOPNOTSUPP; a kernel
// without them, EISDIR), each file goes through a temporary name: the same files, modes and
// stamps, nothing left. A file system that refuses them is asked once a run; another
// failure is tried again with the next file.
TEST(ExtractTargetCli, WithoutUnnamedFilesEveryFileGoesThroughATemporaryName) {
  struct Case {
    const char* kind;
    long asked;  // unnamed files tried
  } cases[] = {{"eopnotsupp", 1}, {"eio", 3}};
  for (const Case& c : cases) {
    TempDir d, io;
    write_file(d.file("T.ZUL"), archive_bytes({text_entry("A.C", "a", dos_date(2019, 5, 6), dos_time(7, 8, 10)),
                                               text_entry("B.C", "b"), text_entry("OLD.C", "new"),
                                               text_entry("Z.C", std::string(300000, 'z'))}));
    write_file(d.file("old.c"), "old");
    ::chmod(d.file("old.c").c_str(), 0604);
    const mode_t old_mask = ::umask(027);
    RunResult r = run_zul(d.path, {"xw", "t"}, "",
                          shim_env({"ZUL_FAULT_CALL=open", "ZUL_FAULT_PATH=(unnamed)",
                                    std::string("ZUL_FAULT_KIND=") + c.kind, "ZUL_FAULT_N=1+",
                                    "ZUL_FAULT_COUNT=" + io.file("count")}));
    ::umask(old_mask);
    EXPECT_EQ(r.exit_code, 0) << c.kind << r.out << r.err;
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"A.C", "B.C", "T.ZUL", "Z.C", "old.c"})) << c.kind;
    EXPECT_EQ(text_of(d.file("A.C")), "a");
    EXPECT_EQ(text_of(d.file("old.c")), "new");
    EXPECT_EQ(read_file(d.file("Z.C")).size(), 300000u);
    EXPECT_EQ(mode_of(d.file("A.C")), 0640u) << c.kind;
    EXPECT_EQ(mode_of(d.file("old.c")), 0604u) << c.kind;
    EXPECT_EQ(mtime_of(d.file("A.C")), local_time(2019, 5, 6, 7, 8, 10)) << c.kind;
    EXPECT_EQ(std::stol(text_of(io.file("count"))), c.asked) << c.kind;
  }
}

// A file that comes to a new file's name while the entry is written (another program made
// it: here the preloaded library, just before the link) is never replaced without a word:
// it is handled as a file that stood there from the start. Asked about, it stays on N and is
// written over on Y; with warnings off it is written over; an entry that fails its checksum
// leaves it.
TEST(ExtractTargetCli, AFileThatTakesTheNameMeanwhileIsHandledAsOneThatStoodThere) {
  struct Case {
    const char* what;
    const char* command;
    std::string answer;
    bool bad_crc;
    std::string out;
    std::string contents;
    int exit_code;
  } cases[] = {
      {"asked, no", "x", "n\n", false,
       "Extracting file: NEW.C\nWARNING: File NEW.C already exists!  Overwrite it (y/n)? "
       "NEW.C not extracted.\n",
       "planted", 0},
      {"asked, yes", "x", "y\n", false,
       "Extracting file: NEW.C\nWARNING: File NEW.C already exists!  Overwrite it (y/n)? ", "new", 0},
      {"warnings off", "xw", "", false, "Extracting file: NEW.C\n", "new", 0},
      {"bad checksum", "x", "y\n", true,
       "Extracting file: NEW.C\nWARNING: File NEW.C fails CRC check\nNEW.C not extracted.\n", "planted", 2},
  };
  for (const Case& c : cases) {
    TempDir d;
    EntrySpec e = text_entry("NEW.C", "new", dos_date(2019, 5, 6), dos_time(7, 8, 10));
    if (c.bad_crc) e.crc = crc_of(e.body) ^ 1;
    write_file(d.file("T.ZUL"), archive_bytes({e}));
    const mode_t old_mask = ::umask(022);
    RunResult r = run_zul(d.path, {c.command, "t"}, c.answer,
                          shim_env({"ZUL_FAULT_CALL=linkat", "ZUL_FAULT_PATH=NEW.C",
                                    "ZUL_FAULT_KIND=plant", "ZUL_FAULT_N=1"}));
    ::umask(old_mask);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << r.err;
    EXPECT_EQ(text_of(d.file("NEW.C")), c.contents) << c.what;
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"NEW.C", "T.ZUL"})) << c.what;
    if (c.contents == "new") {
      EXPECT_EQ(mtime_of(d.file("NEW.C")), local_time(2019, 5, 6, 7, 8, 10)) << c.what;
      EXPECT_EQ(mode_of(d.file("NEW.C")), 0644u) << c.what;
    }
  }
}

// Stamps in a zone with summer time, set on new files and on files written over alike: a
// winter and a summer time, the hour skipped in spring (02:30 is read as 03:30 summer time)
// and the hour repeated in autumn (02:30 is the first of the two).
TEST(ExtractTargetCli, StampsInAZoneWithSummerTime) {
  struct Case {
    const char* name;
    uint16_t date, time;
    time_t want;  // seconds since the epoch
  } cases[] = {
      {"WINTER.C", dos_date(2021, 1, 15), dos_time(12, 0, 0), 1610708400},  // 11:00 UTC
      {"SUMMER.C", dos_date(2021, 7, 15), dos_time(12, 0, 0), 1626343200},  // 10:00 UTC
      {"SKIPPED.C", dos_date(2021, 3, 28), dos_time(2, 30, 0), 1616895000},  // 01:30 UTC
      {"TWICE.C", dos_date(2021, 10, 31), dos_time(2, 30, 0), 1635640200},   // 00:30 UTC
  };
  for (bool over : {false, true}) {
    TempDir d;
    std::vector<EntrySpec> entries;
    for (const Case& c : cases) {
      entries.push_back(text_entry(c.name, "x", c.date, c.time));
      if (over) write_file(d.file(c.name), "old");
    }
    write_file(d.file("T.ZUL"), archive_bytes(entries));
    RunResult r = run_zul(d.path, {"xw", "t"}, "", {"TZ=Europe/Berlin"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (const Case& c : cases) EXPECT_EQ(mtime_of(d.file(c.name)), c.want) << c.name << " over " << over;
  }
}

}  // namespace
