// Files that cannot be read, and files changed or swapped under `zul m`, as users meet them:
// the built binary in a temporary directory, another thread of the test doing the harm.
// Nothing is stored from a failed read, and move deletes only the very file it stored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "archive/entry_header.h"
#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

// The races run on a tmpfs where there is one: on a journalled file system each swap of the
// loop is a transaction, which slows every step of zul beside it tenfold.
std::unique_ptr<TempDir> race_dir() {
  const char* was = std::getenv("TMPDIR");
  const std::string kept = was ? was : "";
  const bool shm = ::access("/dev/shm", W_OK | X_OK) == 0;
  if (shm) ::setenv("TMPDIR", "/dev/shm", 1);
  auto d = std::make_unique<TempDir>();
  if (shm && was) ::setenv("TMPDIR", kept.c_str(), 1);
  if (shm && !was) ::unsetenv("TMPDIR");
  return d;
}

RunResult zul(const TempDir& d, const std::vector<std::string>& args, int threads) {
  return run_zul(d.path, args, "", {"ZULTEMP", "ZULTHREADS=" + std::to_string(threads)});
}

Bytes body_of(const ArchiveEntry& e) {
  return Bytes(e.raw.begin() + 2 + HEADER_SIZE, e.raw.end());
}

// A name whose every read fails: the kernel refuses to read address 0 of a process's memory
// (EIO), and the link makes it a regular file of the directory, of length 0.
void plant_unreadable(const TempDir& d, const char* name) {
  ASSERT_EQ(::symlink("/proc/self/mem", d.file(name).c_str()), 0);
}

// A file that cannot be read is never stored as the bytes before the failure: no "done.",
// exit 2, `m` keeps it, and an entry it would have replaced stays as it was.
TEST(MoveSafetyCli, AFileThatCannotBeReadIsLeftOutAndKept) {
  const std::string failed = " analyzing, failed, left out.\nCannot read file: BAD.TXT\n";
  for (const int threads : {1, 15}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TempDir d;
    write_file(d.file("GOOD.TXT"), "good bytes");
    plant_unreadable(d, "BAD.TXT");
    RunResult r = zul(d, {"m", "T", "*.*"}, threads);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "Creating new archive: T.ZUL\nAdding file:   BAD.TXT       " + failed +
                         "Adding file:   GOOD.TXT       analyzing, storing, done.\n");
    std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].name, "GOOD.TXT");
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"BAD.TXT", "T.ZUL"}));

    // Update, freshen and add keep the old entry the unreadable file would replace.
    const Bytes old = archive_bytes(
        {EntrySpec{.name = "BAD.TXT", .body = {'o', 'l', 'd'}, .date = dos_date(1999, 1, 1)},
         EntrySpec{.name = "GOOD.TXT", .body = {'g'}, .date = dos_date(1999, 1, 1)}});
    for (const char* command : {"u", "f", "a"}) {
      SCOPED_TRACE(command);
      write_file(d.file("T.ZUL"), old);
      r = zul(d, {command, "T", "BAD.TXT"}, threads);
      EXPECT_EQ(r.exit_code, 2) << r.err;
      EXPECT_EQ(r.out, "Updating file: BAD.TXT       " + failed);
      EXPECT_EQ(read_file(d.file("T.ZUL")), old);
    }
  }
}

// A loop swaps F.TXT with another file as fast as it can while `zul m` moves F.TXT: whichever
// file zul stored may go, the other must stay, in every run.
TEST(MoveSafetyCli, ASwapLoopNeverGetsAnotherFileDeleted) {
  const int runs = UNDER_SANITIZER ? 20 : 300;  // zul runs many times slower under one
  const Bytes a = random_bytes(300, 1), b = random_bytes(300, 2);  // stored as they are
  for (const int threads : {1, 15}) {
    int wrong = 0, moved = 0;
    for (int run = 0; run < runs; ++run) {
      const auto dir = race_dir();
      const TempDir& d = *dir;
      const std::string f = d.file("F.TXT"), g = d.file("G.TXT");
      write_file(f, a);
      write_file(g, b);
      std::atomic<bool> stop{false};
      std::thread swapper([&] {
        while (!stop.load(std::memory_order_relaxed))
          ::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, g.c_str(), RENAME_EXCHANGE);
      });
      const RunResult r = zul(d, {"m", "T", "F.TXT"}, threads);
      stop = true;
      swapper.join();
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 2) << r.out << r.err;
      // The swaps move the files' ctimes, so zul may find F.TXT changed and leave it out.
      std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
      ASSERT_LE(es.size(), 1u) << r.out;
      const auto on_disk = [&](const Bytes& bytes) {
        return (path_exists(f) && read_file(f) == bytes) || (path_exists(g) && read_file(g) == bytes);
      };
      if (es.empty()) {
        if (!on_disk(a) || !on_disk(b)) ++wrong;
        continue;
      }
      const Bytes stored = body_of(es[0]);
      ASSERT_TRUE(stored == a || stored == b);
      if (!on_disk(stored == a ? b : a)) ++wrong;
      if (list_dir(d.path).size() == 2) ++moved;  // T.ZUL and the other file
      // Nothing is left under a private name.
      for (const std::string& name : list_dir(d.path))
        EXPECT_TRUE(name == "T.ZUL" || name == "F.TXT" || name == "G.TXT") << name;
    }
    EXPECT_EQ(wrong, 0) << "at " << threads << " threads, " << moved << " of " << runs << " moved";
  }
}

// `zul m` of a file another process keeps appending to: whatever was appended after zul read
// it is never deleted with it. Either the file stays (changed while read, or since), or the
// entry holds every byte that was appended before it went.
TEST(MoveSafetyCli, AFileBeingAppendedLosesNothing) {
  if (UNDER_THREAD_SANITIZER) GTEST_SKIP() << "zul reads too slowly there for a file that grows";
  const int runs = UNDER_SANITIZER ? 5 : 20;
  for (const int threads : {1, 15}) {
    int lost = 0;
    for (int run = 0; run < runs; ++run) {
      const auto dir = race_dir();
      const TempDir& d = *dir;
      const std::string f = d.file("LOG.TXT");
      const Bytes start = text_like(20000, 3);
      write_file(f, start);
      std::atomic<bool> stop{false};
      std::atomic<int64_t> appended{0};
      // At most 512 KiB: a file that grows faster than zul reads it (zul under a sanitizer)
      // would never end.
      std::thread appender([&] {
        const Bytes chunk(1024, 'x');
        while (!stop.load(std::memory_order_relaxed) && appended.load() < (512 << 10)) {
          const int fd = ::open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          if (fd < 0) continue;  // gone, or held aside a moment by the move
          // A chunk counts when it went into a file that still had its name after it (one
          // written as the name went went with it, as into any file deleted while written).
          struct stat st;
          if (::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()) &&
              ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            appended += static_cast<int64_t>(chunk.size());
          ::close(fd);
        }
      });
      const RunResult r = zul(d, {"m", "T", "LOG.TXT"}, threads);
      stop = true;
      appender.join();
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 2) << r.out << r.err;
      const int64_t whole = static_cast<int64_t>(start.size()) + appended.load();
      if (path_exists(f)) {
        EXPECT_EQ(static_cast<int64_t>(read_file(f).size()), whole);
        continue;
      }
      std::vector<ArchiveEntry> es = entries_of(read_file(d.file("T.ZUL")));
      if (es.size() != 1 || es[0].unpacked_size < whole) ++lost;
    }
    EXPECT_EQ(lost, 0) << "at " << threads << " threads";
  }
}

}  // namespace
