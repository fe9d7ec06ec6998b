// Add, move, update, freshen and convert at 1, 2 and 15 threads: the same archive, the same
// standard output and error, the same exit code and the same files left, on a mixed set of
// files and with faults in the middle of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

const std::vector<std::string> THREAD_COUNTS = {"1", "2", "15"};

// What one run left: its result, the archive, the names in the files' directory.
struct Outcome {
  RunResult run;
  Bytes archive;
  std::vector<std::string> files;
};

void expect_same(const Outcome& one, const Outcome& other, const std::string& threads) {
  SCOPED_TRACE("ZULTHREADS=" + threads);
  EXPECT_EQ(other.run.exit_code, one.run.exit_code);
  EXPECT_EQ(other.run.out, one.run.out);
  EXPECT_EQ(other.run.err, one.run.err);
  EXPECT_TRUE(other.archive == one.archive) << "archives differ";
  EXPECT_EQ(other.files, one.files);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// What an archive holds, by stored name, as zul at one thread extracts it (empty when there
// is none).
std::map<std::string, Bytes> entries_of(const Bytes& archive) {
  std::map<std::string, Bytes> r;
  if (archive.empty()) return r;
  TempDir x;
  write_file(x.file("ARC.ZUL"), archive);
  ::mkdir(x.file("X").c_str(), 0777);
  const RunResult got = run_zul(x.file("X"), {"xn", "../ARC"}, "", {"ZULTHREADS=1"});
  EXPECT_EQ(got.exit_code, 0) << got.out << got.err;
  for (const std::string& name : list_dir(x.file("X"))) r[upper(name)] = read_file(x.file("X/" + name));
  return r;
}

// The one fact the comparisons between counts rest on, which a fault shared by every count
// would break: each entry holds the bytes of the file of its name (as the run began) or of
// the old archive's entry of that name, and a run of a, m or u on "*.*" that ended with 0
// took every file.
void expect_sound(const Outcome& one, const std::string& files, const Bytes* old, bool every_file) {
  SCOPED_TRACE("the archive against the files");
  std::map<std::string, Bytes> sources;
  for (const std::string& name : list_dir(files)) {
    struct stat st;
    const std::string path = files + "/" + name;
    // A sparse stand-in past 1 GiB is no entry's bytes (no entry holds it).
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (off_t{1} << 30))
      sources[upper(name)] = read_file(path);
  }
  const std::map<std::string, Bytes> before = old ? entries_of(*old) : std::map<std::string, Bytes>{};
  const std::map<std::string, Bytes> entries = entries_of(one.archive);
  for (const auto& [name, bytes] : entries) {
    const auto file = sources.find(name);
    const auto entry = before.find(name);
    const bool from_file = file != sources.end() && file->second == bytes;
    const bool from_old = entry != before.end() && entry->second == bytes;
    EXPECT_TRUE(from_file || from_old) << name << " holds neither its file nor its old entry";
  }
  if (every_file && one.run.exit_code == 0) {
    for (const auto& [name, bytes] : sources) EXPECT_EQ(entries.count(name), 1u) << name << " is missing";
  }
}

// Regular files of this machine's libraries, up to `count` of at most `largest` bytes.
std::vector<std::string> machine_files(size_t count, uintmax_t largest) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/lib", fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && found.size() < count; it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const uintmax_t size = it->file_size(ec);
    if (!ec && size > 0 && size <= largest) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Small texts of every kind, runs, noise, binaries (generated: the same on every machine),
// an empty file, and one file larger than what the workers pack ahead (the main thread
// packs it itself).
void make_files(const std::string& dir) {
  for (int k = 0; k < 240; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "t%03d.txt", k);
    const size_t size = static_cast<size_t>(k * 397 % 30000);
    write_file(dir + "/" + name, k % 7 == 3 ? runs_data(size, k) : text_like(size, k));
  }
  for (int k = 0; k < 12; ++k)
    write_file(dir + "/noise" + std::to_string(k) + ".bin", random_bytes(5000 + k * 9000, k));
  TestRng r(40);
  for (int k = 0; k < 40; ++k) write_file(dir + "/lib" + std::to_string(k) + ".so", binary_like(r.below(2 << 20), k));
  write_file(dir + "/empty.dat", Bytes{});
  write_file(dir + "/large.txt", text_like(12 << 20, 99));
}

// Copies a directory's regular files (modes and stamps kept) into a fresh one. A file past
// 1 GiB is sparse and stands only for its size: it is made again, not copied.
void copy_tree(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::remove_all(to);
  ::mkdir(to.c_str(), 0777);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string target = to + "/" + e.path().filename().string();
    if (st.st_size > (off_t{1} << 30)) {
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) {
        EXPECT_EQ(::ftruncate(fd, st.st_size), 0);
        ::close(fd);
      }
    } else {
      fs::copy_file(e.path(), target);
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    ::chmod(target.c_str(), st.st_mode & 07777);
  }
}

// Runs `args` on a fresh copy of `files` (and of `archive`, when given) at each thread
// count, and compares every outcome with the one-thread one. The archive is "../out/ARC.ZUL"
// seen from the files' directory.
// Returns the one-thread outcome.
Outcome same_at_every_count(const TempDir& d, const std::vector<std::string>& args,
                            const Bytes* archive = nullptr, bool unprivileged = false) {
  std::vector<Outcome> outcomes;
  for (const std::string& threads : THREAD_COUNTS) {
    const std::string files = d.file("run/files");
    const std::string out = d.file("run/out");
    std::filesystem::remove_all(d.file("run"));
    EXPECT_EQ(::mkdir(d.file("run").c_str(), 0777), 0);
    copy_tree(d.file("files"), files);
    EXPECT_EQ(::mkdir(out.c_str(), 0777), 0);
    if (archive) write_file(out + "/ARC.ZUL", *archive);
    Outcome o;
    const std::vector<std::string> env = {"ZULTHREADS=" + threads};
    if (unprivileged) {
      open_to_all(d.path);
      open_to_all(d.file("run"));
      open_to_all(files);
      open_to_all(out);
      if (archive) ::chmod((out + "/ARC.ZUL").c_str(), 0666);
      o.run = run_zul_unprivileged(files, args, "", env);
    } else {
      o.run = run_zul(files, args, "", env);
    }
    if (path_exists(out + "/ARC.ZUL")) o.archive = read_file(out + "/ARC.ZUL");
    o.files = list_dir(files);
    std::vector<std::string> out_names = list_dir(out);
    o.files.insert(o.files.end(), out_names.begin(), out_names.end());
    outcomes.push_back(std::move(o));
  }
  for (size_t k = 1; k < outcomes.size(); ++k) expect_same(outcomes[0], outcomes[k], THREAD_COUNTS[k]);
  // Freshen takes only files that have an entry already; convert takes no files.
  const bool every_file =
      args[0][0] != 'f' && std::find(args.begin(), args.end(), "*.*") != args.end();
  expect_sound(outcomes[0], d.file("files"), archive, every_file);
  return outcomes[0];
}

class ThreadsPack : public testing::Test {
 protected:
  TempDir d;
  void SetUp() override {
    ASSERT_EQ(::mkdir(d.file("files").c_str(), 0777), 0);
    make_files(d.file("files"));
  }
  Bytes archive_of_files() {
    RunResult r = run_zul(d.file("files"), {"an", "../base", "*.*"}, "", {"ZULTHREADS=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Bytes a = read_file(d.file("BASE.ZUL"));  // the name a new archive gets
    ::unlink(d.file("BASE.ZUL").c_str());
    EXPECT_GT(a.size(), size_t{1} << 20);
    return a;
  }
};

TEST_F(ThreadsPack, AddGivesTheSameArchiveAndMessages) {
  same_at_every_count(d, {"a", "../out/arc", "*.*"});
  same_at_every_count(d, {"as", "../out/arc", "*.*"});  // stored only
  same_at_every_count(d, {"an", "../out/arc", "t1*.txt", "lib*.*", "nothing*.x"});
}

// The same with binaries of this machine beside them, where it has them.
TEST_F(ThreadsPack, AddOfMachineFilesGivesTheSameArchive) {
  const std::vector<std::string> found = machine_files(40, 2 << 20);
  if (found.empty()) GTEST_SKIP() << "no libraries to read";
  int n = 0;
  for (const std::string& f : found) {
    // Stored names must not clash: the copies get names of their own.
    write_file(d.file("files/mach" + std::to_string(n++) + ".so"), read_file(f));
  }
  same_at_every_count(d, {"a", "../out/arc", "*.*"});
}

TEST_F(ThreadsPack, MoveDeletesTheSameFiles) { same_at_every_count(d, {"m", "../out/arc", "*.*"}); }

TEST_F(ThreadsPack, UpdateAndFreshenTakeTheSameFiles) {
  const Bytes old = archive_of_files();
  // Some files newer than their entries, some older, some new; one entry gone.
  const std::string files = d.file("files");
  for (int k = 0; k < 240; k += 5) {
    char name[32];
    std::snprintf(name, sizeof name, "%s/t%03d.txt", files.c_str(), k);
    write_file(name, text_like(1000 + k, 1000 + k));
    if (k % 10 == 0)
      set_mtime(name, 2030, 1, 1, 0, 0, 0);
    else
      set_mtime(name, 1990, 1, 1, 0, 0, 0);
  }
  write_file(files + "/added.txt", text_like(4000, 5));
  for (const char* command : {"u", "f", "un", "fw"}) {
    SCOPED_TRACE(command);
    same_at_every_count(d, {command, "../out/arc", "*.*"}, &old);
  }
}

TEST_F(ThreadsPack, ConvertGivesTheSameArchive) {
  const Bytes old = archive_of_files();
  same_at_every_count(d, {"c", "../out/arc"}, &old);
  same_at_every_count(d, {"c", "../out/arc", "t0*.*", "lib1*.*"}, &old);
}

// The files the workers open ahead and do not pack (here: update finds none newer than its
// entry) are closed again, not held open until the merge reaches them: under a limit of 64
// descriptors every count still reads all of its some 290 files, and takes none.
TEST_F(ThreadsPack, FilesAheadHoldNoDescriptors) {
  const Bytes old = archive_of_files();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;  // the test process's own descriptors and pipes, and a few for zul
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const Outcome one = same_at_every_count(d, {"u", "../out/arc", "*.*"}, &old);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(one.run.exit_code, 0) << one.run.out;
  EXPECT_EQ(one.run.out.find("Cannot read"), std::string::npos) << one.run.out;
  EXPECT_TRUE(one.archive == old);
}

// A file that cannot be read, and one too large, in the middle of the list: reported where
// the one-thread program reports them, and the run ends with 2.
TEST_F(ThreadsPack, UnreadableAndTooLargeFilesInTheMiddle) {
  const std::string files = d.file("files");
  write_file(files + "/m_locked.txt", text_like(3000, 7));
  ASSERT_EQ(::chmod((files + "/m_locked.txt").c_str(), 0), 0);
  {
    const int fd = ::open((files + "/m_sparse.dat").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // 2 GiB: past what an entry holds
    ::close(fd);
  }
  const Outcome one = same_at_every_count(d, {"a", "../out/arc", "*.*"}, nullptr, /*unprivileged=*/true);
  EXPECT_EQ(one.run.exit_code, 2);
  EXPECT_NE(one.run.out.find("Cannot read file: m_locked.txt\n"), std::string::npos) << one.run.out;
  EXPECT_NE(one.run.out.find("File too large: m_sparse.dat\n"), std::string::npos) << one.run.out;
}

// The archive's disk fills up part way: the same files are reported before the end, the
// same message ends the run, and nothing is left on the full disk.
TEST_F(ThreadsPack, AFullDiskEndsTheRunAtTheSameFile) {
  // Room for half the archive.
  const size_t whole = archive_of_files().size();
  const std::string room = std::to_string(whole / 2048) + "k";
  SmallFileSystem fs(room.c_str());
  if (!fs.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  std::vector<Outcome> outcomes;
  for (const std::string& threads : THREAD_COUNTS) {
    Outcome o;
    o.run = run_zul(d.file("files"), {"a", fs.path + "/arc", "*.*"}, "", {"ZULTHREADS=" + threads});
    o.files = list_dir(fs.path);
    EXPECT_EQ(o.run.exit_code, 255);
    EXPECT_EQ(o.run.err, "\nABORT:- Write fail (disk full?)\n");
    EXPECT_EQ(o.files, std::vector<std::string>{});
    outcomes.push_back(std::move(o));
  }
  for (size_t k = 1; k < outcomes.size(); ++k) expect_same(outcomes[0], outcomes[k], THREAD_COUNTS[k]);
}

// Convert on a disk that fills up part way (room for the old archive and half a new one,
// the work file of the large entry among what it writes): every count ends with the same
// message after the same entries, and only the old archive is left, as it was.
TEST_F(ThreadsPack, AFullDiskEndsConvertAtTheSameEntry) {
  const Bytes old = archive_of_files();
  const std::string room = std::to_string((old.size() + old.size() / 2) / 1024) + "k";
  SmallFileSystem fs(room.c_str());
  if (!fs.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  std::vector<Outcome> outcomes;
  for (const std::string& threads : THREAD_COUNTS) {
    write_file(fs.path + "/ARC.ZUL", old);
    Outcome o;
    o.run = run_zul(d.file("files"), {"c", fs.path + "/arc"}, "", {"ZULTHREADS=" + threads, "ZULTEMP"});
    o.files = list_dir(fs.path);
    o.archive = read_file(fs.path + "/ARC.ZUL");
    EXPECT_EQ(o.run.exit_code, 255);
    EXPECT_EQ(o.run.err, "\nABORT:- Write fail (disk full?)\n");
    EXPECT_EQ(o.files, std::vector<std::string>{"ARC.ZUL"});
    EXPECT_TRUE(o.archive == old);
    EXPECT_NE(o.run.out.find("Converting file: "), std::string::npos);
    outcomes.push_back(std::move(o));
  }
  for (size_t k = 1; k < outcomes.size(); ++k) expect_same(outcomes[0], outcomes[k], THREAD_COUNTS[k]);
}

// A stop while the workers are busy: zul ends with 130 and leaves neither the new archive
// nor a work file, whatever the thread count; the old archive stays as it was. The same for
// convert, whose large entry goes through its work file.
// A run that ended before the stop reached it (this test process was not scheduled in
// time, on a loaded machine) proves nothing either way and is made again, up to five times.
TEST_F(ThreadsPack, AStopLeavesNothingBehind) {
  const Bytes old = archive_of_files();
  for (const char* command : {"a", "c"})
  for (const std::string& threads : THREAD_COUNTS) {
    SCOPED_TRACE(command);
    SCOPED_TRACE("ZULTHREADS=" + threads);
    for (int attempt = 0; attempt < 5; ++attempt) {
      TempDir out;
      write_file(out.file("ARC.ZUL"), old);
      const std::string files = d.file("files");
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::chdir(files.c_str()) != 0) ::_exit(120);
        ::dup2(null, 1);
        ::setenv("ZULTHREADS", threads.c_str(), 1);
        ::setenv("ZULTEMP", (out.path + "/").c_str(), 1);
        if (command[0] == 'a')
          exec_zul({"a", out.path + "/arc", "*.*"});
        else
          exec_zul({"c", out.path + "/arc"});
      }
      ASSERT_GT(pid, 0);
      bool seen = false;
      for (int k = 0; k < 60000 && !seen; ++k) {
        seen = path_exists(out.file("ARC.$$$"));
        if (!seen) ::usleep(500);
      }
      // The workers are busy once the new archive has taken its first buffer of packed
      // bytes (the archive is over 1 MiB, the buffer a quarter of that); a run that ends
      // first (its new archive gone) is caught below and made again.
      for (struct stat st; seen && ::stat(out.file("ARC.$$$").c_str(), &st) == 0 && st.st_size == 0;)
        ::usleep(500);
      ::kill(pid, SIGINT);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(seen) << "the new archive never appeared";
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && attempt < 4) continue;  // too late
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
      EXPECT_EQ(list_dir(out.path), std::vector<std::string>{"ARC.ZUL"});
      EXPECT_TRUE(read_file(out.file("ARC.ZUL")) == old);
      break;
    }
  }
}

}  // namespace
