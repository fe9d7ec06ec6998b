// libzul's writing side: the same archive as `zul a` makes, byte for byte; stored names and
// their order; the new file beside the path, renamed into place only at the end and gone
// when the writer is dropped, the disk fills or the directory refuses it.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "support/codec_data.h"
#include "support/test_util.h"
#include "zul/archive.h"

namespace {

using zul::Status;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes that each method of the packer wins on.
Bytes crunchable() { return text_like(30000, 11); }
Bytes packable() {  // runs of bytes that never repeat: only run-length packing gains
  Bytes b;
  for (int v = 1; v <= 40; ++v) b.insert(b.end(), 100 + v, static_cast<uint8_t>(v * 5));
  return b;
}
Bytes squeezable() {  // four symbols in random order: two bits each, nothing to repeat
  TestRng rng(12);
  Bytes b(3000);
  for (auto& c : b) c = "wxyz"[rng.below(4)];
  return b;
}

std::vector<zul::Entry> entries_in(const std::string& path) {
  std::vector<zul::Entry> all;
  zul::Reader r;
  EXPECT_EQ(zul::open_reader(r, path), Status::ok);
  zul::Entry e;
  Status s;
  while ((s = zul::next_entry(r, e)) == Status::ok) {
    Bytes b;
    EXPECT_EQ(zul::read_entry(r, e, b), Status::ok) << e.name;
    all.push_back(e);
  }
  EXPECT_EQ(s, Status::end);
  return all;
}

// Runs `body` in a child process and gives its exit code: as the unprivileged user when
// asked (when the tests run as root), with files capped at `file_limit` bytes (a write
// beyond fails as on a full disk).
int in_child(const std::function<int()>& body, bool unprivileged = false,
             rlim_t file_limit = RLIM_INFINITY) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED_UID) != 0 ||
         ::setuid(UNPRIVILEGED_UID) != 0))
      ::_exit(122);
    if (file_limit != RLIM_INFINITY) {
      struct rlimit lim = {file_limit, file_limit};
      std::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(123);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Writing : public testing::Test {
 protected:
  TempDir dir;
  std::string archive = dir.file("new.zul");
};

// The library packs as `zul a` does: every method chosen alike, every byte alike, the
// same stamp on the archive; from files or from buffers with their stamps.
TEST_F(Writing, MakesTheArchiveZulAddMakes) {
  struct File {
    std::string host_name;
    Bytes data;
    int minute;
  };
  // In the order of their stored names: DATA.BIN, LONGFILE.TEX, PACK.DAT, README.TXT,
  // SQ.DAT, ZEBRA, ZERO.
  const std::vector<File> files = {
      {"data.bin", random_bytes(700, 13), 1},    {"LongFileName.text", crunchable(), 7},
      {"pack.dat", packable(), 3},               {"ReadMe.txt", text_bytes("read me\n"), 4},
      {"sq.dat", squeezable(), 2},               {"Zebra", text_like(5000, 14), 5},
      {"zero", Bytes{}, 6},
  };
  const std::string in = dir.file("in");
  ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
  for (const File& f : files) {
    write_file(in + "/" + f.host_name, f.data);
    set_mtime(in + "/" + f.host_name, 2019, 6, 1, 12, f.minute, 30);
  }
  RunResult run = run_zul(dir.path, {"an", "zul.zul", "in/*.*"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const Bytes by_zul = read_file(dir.file("ZUL.ZUL"));

  zul::Writer w;
  ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
  for (const File& f : files) ASSERT_EQ(zul::add_file(w, "", in + "/" + f.host_name), Status::ok);
  ASSERT_EQ(zul::finish_writer(w), Status::ok);
  EXPECT_TRUE(read_file(archive) == by_zul);
  EXPECT_EQ(mtime_of(archive), mtime_of(dir.file("ZUL.ZUL")));
  EXPECT_EQ(mtime_of(archive), local_time(2019, 6, 1, 12, 7, 30));  // the newest entry's

  const std::vector<zul::Entry> entries = entries_in(archive);
  std::vector<std::string> names;
  std::vector<int> methods;
  for (const zul::Entry& e : entries) {
    names.push_back(e.name);
    methods.push_back(e.method);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DATA.BIN", "LONGFILE.TEX", "PACK.DAT",
                                             "README.TXT", "SQ.DAT", "ZEBRA", "ZERO"}));
  EXPECT_EQ(methods, (std::vector<int>{zul::METHOD_STORED, zul::METHOD_CRUNCHED,
                                       zul::METHOD_PACKED, zul::METHOD_STORED,
                                       zul::METHOD_SQUEEZED, zul::METHOD_CRUNCHED,
                                       zul::METHOD_STORED}));

  // From buffers, under the names as given and the stamps zul read: the same bytes.
  const std::string from_buffers = dir.file("buffers.zul");
  ASSERT_EQ(zul::create_writer(w, from_buffers), Status::ok);
  for (size_t i = 0; i < files.size(); ++i) {
    zul::Entry added;
    ASSERT_EQ(zul::add_buffer(w, files[i].host_name, files[i].data.data(), files[i].data.size(),
                              entries[i].date, entries[i].time, &added),
              Status::ok);
    EXPECT_EQ(added.name, entries[i].name);
    EXPECT_EQ(added.method, entries[i].method);
    EXPECT_EQ(added.packed_size, entries[i].packed_size);
    EXPECT_EQ(added.crc, entries[i].crc);
    EXPECT_EQ(added.body_offset, entries[i].body_offset);
  }
  ASSERT_EQ(zul::finish_writer(w), Status::ok);
  EXPECT_TRUE(read_file(from_buffers) == by_zul);
  RunResult test = run_zul(dir.path, {"t", "buffers.zul"});
  EXPECT_EQ(test.exit_code, 0) << test.out;
}

TEST_F(Writing, StoredNamesAreShortNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"readme.txt", "README.TXT"},  {"longfilename", "LONGFILE"},
      {"report.text", "REPORT.TEX"}, {"x.tar.gz", "X.TAR"},
      {"MiXeD.c", "MIXED.C"},        {"caf\xc3\xa9.txt", "CAF\xc3\xa9.TXT"},
      {"a.", "A."},                  {".profile", ".PRO"},
  };
  for (const auto& [given, stored] : cases) {
    zul::Writer w;
    ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
    zul::Entry added;
    EXPECT_EQ(zul::add_buffer(w, given, "x", 1, 0x5021, 0, &added), Status::ok) << given;
    EXPECT_EQ(added.name, stored);
    ASSERT_EQ(zul::finish_writer(w), Status::ok);
    const std::vector<zul::Entry> entries = entries_in(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, stored);
  }
}

// Refused names and names out of order write nothing; the writer goes on.
TEST_F(Writing, RefusesBadNamesAndNamesOutOfOrder) {
  zul::Writer w;
  ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
  for (const char* bad : {"", ".", "..", "sub/a.txt", "sub\\a.txt", "c:a.txt", "tab\there", "\x7f"})
    EXPECT_EQ(zul::add_buffer(w, bad, "x", 1, 0x5021, 0), Status::bad_name) << bad;
  ASSERT_EQ(zul::add_buffer(w, "\x80.BIN", "0", 1, 0x5021, 0), Status::ok);  // high bytes first
  ASSERT_EQ(zul::add_buffer(w, "B", "1", 1, 0x5021, 0), Status::ok);
  const std::pair<const char*, Status> next[] = {
      {"A", Status::out_of_order},    {"B", Status::out_of_order},  // an equal name too
      {"b", Status::out_of_order},                                  // the same stored name
      {"\x81", Status::out_of_order}, {"B.C", Status::ok},          // "B" < "B.C"
      {"BA", Status::ok},             {"BA.C", Status::ok},
  };
  for (const auto& [name, want] : next)
    EXPECT_EQ(zul::add_buffer(w, name, "2", 1, 0x5021, 0), want) << name;
  EXPECT_EQ(zul::add_file(w, "A", dir.file("none")), Status::out_of_order);
  ASSERT_EQ(zul::finish_writer(w), Status::ok);
  std::vector<std::string> names;
  for (const zul::Entry& e : entries_in(archive)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"\x80.BIN", "B", "B.C", "BA", "BA.C"}));
  EXPECT_EQ(zul::add_buffer(w, "Z", "z", 1, 0, 0), Status::not_open);  // finished
  EXPECT_EQ(zul::finish_writer(w), Status::not_open);
}

TEST_F(Writing, RefusesWhatCannotBeAnEntry) {
  zul::Writer w;
  EXPECT_EQ(zul::add_buffer(w, "A", "a", 1, 0, 0), Status::not_open);
  ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
  const char byte = 0;
  EXPECT_EQ(zul::add_buffer(w, "BIG", &byte, size_t{1} << 31, 0, 0), Status::too_large);
  EXPECT_EQ(zul::add_file(w, "", dir.file("missing.txt")), Status::cannot_open);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  EXPECT_EQ(zul::add_file(w, "", dir.file("sub")), Status::cannot_open);  // a directory
  // The new archive itself, by its hidden name beside the path.
  std::string hidden;
  for (const std::string& n : list_dir(dir.path))
    if (n.rfind(".zul-", 0) == 0) hidden = n;
  ASSERT_FALSE(hidden.empty());
  EXPECT_EQ(zul::add_file(w, "SELF", dir.file(hidden)), Status::cannot_open);
  ASSERT_EQ(zul::finish_writer(w), Status::ok);
  EXPECT_EQ(read_file(archive), end_marker());
  EXPECT_EQ(zul::create_writer(w, dir.file("no/such/dir.zul")), Status::cannot_open);
  EXPECT_EQ(zul::create_writer(w, dir.file("sub")), Status::cannot_open);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"new.zul", "sub"}));
}

// Until finish nothing stands at the path but what stood there; a writer given up leaves
// nothing behind, however it is given up.
TEST_F(Writing, DroppedWriterLeavesNothing) {
  write_file(archive, "old archive");
  {
    zul::Writer w;
    ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
    ASSERT_EQ(zul::add_buffer(w, "A.TXT", "aaa", 3, 0x5021, 0), Status::ok);
    ASSERT_EQ(zul::add_file(w, "", archive), Status::ok);  // the old file, read as any other
    EXPECT_EQ(list_dir(dir.path).size(), 2u);              // the old one and the new one
    EXPECT_EQ(text_of(archive), "old archive");
  }  // destroyed unfinished
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"new.zul"});
  zul::Writer w;
  ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
  ASSERT_EQ(zul::create_writer(w, archive), Status::ok);  // the first one is dropped
  EXPECT_EQ(list_dir(dir.path).size(), 2u);
  zul::Writer moved = std::move(w);
  ASSERT_EQ(zul::add_buffer(moved, "A", "a", 1, 0x5021, 0), Status::ok);
  zul::drop_writer(moved);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"new.zul"});
  EXPECT_EQ(text_of(archive), "old archive");
}

TEST_F(Writing, FinishPutsTheArchiveInPlace) {
  write_file(archive, "old");
  ASSERT_EQ(::chmod(archive.c_str(), 0640), 0);
  zul::Writer w;
  ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
  ASSERT_EQ(zul::add_buffer(w, "A", "a", 1, dos_date(2020, 5, 6), dos_time(7, 8, 10)), Status::ok);
  ASSERT_EQ(zul::add_buffer(w, "B", "b", 1, dos_date(2020, 5, 6), dos_time(7, 8, 12)), Status::ok);
  ASSERT_EQ(zul::add_buffer(w, "C", "c", 1, dos_date(2020, 5, 5), dos_time(23, 0, 0)), Status::ok);
  ASSERT_EQ(zul::finish_writer(w), Status::ok);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"new.zul"});
  EXPECT_EQ(mtime_of(archive), local_time(2020, 5, 6, 7, 8, 12));
  struct stat st;
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's mode
  EXPECT_EQ(entries_in(archive).size(), 3u);
  // No entry: the end marker alone, stamped 1980-01-01.
  ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
  ASSERT_EQ(zul::finish_writer(w), Status::ok);
  EXPECT_EQ(read_file(archive), end_marker());
  EXPECT_EQ(mtime_of(archive), local_time(1980, 1, 1, 0, 0, 0));
}

// A symbolic link at the path is replaced by the archive; what it pointed to stays.
TEST_F(Writing, LinkAtThePathIsReplaced) {
  write_file(dir.file("target"), "kept");
  ASSERT_EQ(::symlink("target", archive.c_str()), 0);
  zul::Writer w;
  ASSERT_EQ(zul::create_writer(w, archive), Status::ok);
  ASSERT_EQ(zul::add_buffer(w, "A", "a", 1, 0x5021, 0), Status::ok);
  ASSERT_EQ(zul::finish_writer(w), Status::ok);
  struct stat st;
  ASSERT_EQ(::lstat(archive.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(text_of(dir.file("target")), "kept");
  EXPECT_EQ(entries_in(archive).size(), 1u);
}

// A full disk: the write fails, the writer says so, and its file is gone.
TEST_F(Writing, FullDiskIsAWriteFailureAndLeavesNothing) {
  const Bytes noise = random_bytes(1 << 20, 15);
  const int code = in_child(
      [&] {
        zul::Writer w;
        if (zul::create_writer(w, archive) != Status::ok) return 100;
        const Status added = zul::add_buffer(w, "NOISE", noise.data(), noise.size(), 0x5021, 0);
        if (added != Status::ok && added != Status::write_failed) return 101;
        // Once failed, only dropping is left.
        if (added == Status::write_failed &&
            zul::add_buffer(w, "Z", "z", 1, 0x5021, 0) != Status::write_failed)
          return 102;
        return static_cast<int>(zul::finish_writer(w));
      },
      false, 64 * 1024);
  EXPECT_EQ(code, static_cast<int>(Status::write_failed));
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

// Another user's directory, and another user's read-only file, take no archive.
TEST_F(Writing, RefusesWhatTheUserMayNotWrite) {
  open_to_all(dir.path);
  const std::string closed = dir.file("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  write_file(dir.file("ro.zul"), "read only");
  ASSERT_EQ(::chmod(dir.file("ro.zul").c_str(), 0444), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  }
  const int code = in_child(
      [&] {
        zul::Writer w;
        if (zul::create_writer(w, closed + "/a.zul") != Status::cannot_open) return 1;
        if (zul::create_writer(w, dir.file("ro.zul")) != Status::cannot_open) return 2;
        return 0;
      },
      true);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(list_dir(closed), std::vector<std::string>{});
  EXPECT_EQ(text_of(dir.file("ro.zul")), "read only");
}

}  // namespace
