// Update and freshen choose files by their stamps before opening any: a file they do not
// take is never opened, a file they take is opened once, at one thread and at several; add
// opens each file once, a large one too. The opens of each file are counted by the preloaded
// library of support/fault_shim.cpp (it fails nothing here).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

// The environment that counts the opens of paths holding `path` into `count_file`.
std::vector<std::string> counting_env(const std::string& threads, const std::string& path,
                                      const std::string& count_file) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"ZULTHREADS=" + threads, "ZULTEMP", "LD_PRELOAD=" ZUL_FAULT_SHIM, "ZUL_FAULT_CALL=open",
          "ZUL_FAULT_PATH=" + path, "ZUL_FAULT_N=0", "ZUL_FAULT_COUNT=" + count_file,
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string stored_line(const char* verb, const char* name) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%-12s   analyzing, storing, done.\n", verb, name);
  return buf;
}

// The old entries all bear 2001-03-04 05:06:08.
const uint16_t ENTRY_DATE = dos_date(2001, 3, 4);
const uint16_t ENTRY_TIME = dos_time(5, 6, 8);

struct FileCase {
  const char* host_name;
  const char* stored_name;
  int year;         // the file's stamp: this year, the entries' day and time
  bool has_entry;   // the old archive holds an entry of its name
  bool update_takes;
  bool freshen_takes;
};

const std::vector<FileCase> FILES = {
    {"extra.c", "EXTRA.C", 2000, false, true, false},  // no entry: update adds it
    {"newer.c", "NEWER.C", 2005, true, true, true},
    {"older.c", "OLDER.C", 2000, true, false, false},
    {"same.c", "SAME.C", 2001, true, false, false},  // an equal stamp is not newer
};

EntrySpec old_entry(const char* name) {
  return EntrySpec{.name = name, .method = 2, .body = text_bytes(std::string("old ") + name),
                   .date = ENTRY_DATE, .time = ENTRY_TIME};
}

EntrySpec new_entry(const FileCase& f) {
  return EntrySpec{.name = f.stored_name, .method = 2, .body = text_bytes(std::string("new ") + f.host_name),
                   .date = dos_date(f.year, 3, 4), .time = ENTRY_TIME};
}

TEST(UpdateChoice, TakesByStampAndOpensOnlyWhatItTakes) {
  for (const char* command : {"u", "f"}) {
    const bool update = command[0] == 'u';
    // What the run must leave: the notes, and the entries in name order.
    std::string want_out;
    std::vector<EntrySpec> want_entries;
    for (const FileCase& f : FILES) {
      const bool takes = update ? f.update_takes : f.freshen_takes;
      if (takes) want_out += stored_line(f.has_entry ? "Updating file: " : "Adding file:   ", f.stored_name);
      if (takes)
        want_entries.push_back(new_entry(f));
      else if (f.has_entry)
        want_entries.push_back(old_entry(f.stored_name));
      if (std::string(f.stored_name) == "EXTRA.C") want_entries.push_back(old_entry("GONE.C"));
    }
    for (const std::string threads : {"1", "4"}) {
      for (const FileCase& counted : FILES) {
        SCOPED_TRACE(testing::Message() << command << " at " << threads << " threads, opens of "
                                        << counted.host_name);
        TempDir d;
        // GONE.C has no file: it stays as it is.
        write_file(d.file("T.ZUL"), archive_bytes({old_entry("GONE.C"), old_entry("NEWER.C"),
                                                   old_entry("OLDER.C"), old_entry("SAME.C")}));
        for (const FileCase& f : FILES) {
          write_file(d.file(f.host_name), std::string("new ") + f.host_name);
          set_mtime(d.file(f.host_name), f.year, 3, 4, 5, 6, 8);
        }
        const std::string count_file = d.file("opens.txt");
        const RunResult r = run_zul(d.path, {command, "t", "*.c"}, "",
                                    counting_env(threads, counted.host_name, count_file));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, want_out);
        std::vector<Bytes> got;
        for (const ArchiveEntry& e : entries_of(read_file(d.file("T.ZUL")))) got.push_back(e.raw);
        std::vector<Bytes> want;
        for (const EntrySpec& e : want_entries) want.push_back(entry_bytes(e));
        EXPECT_TRUE(got == want) << "the archive's entries differ";
        const bool takes = update ? counted.update_takes : counted.freshen_takes;
        EXPECT_EQ(text_of(count_file), takes ? "1\n" : "0\n");
        std::remove(count_file.c_str());
      }
    }
  }
}

// A file update cannot read is reported only when update would take it: one it leaves out by
// its stamp is never opened, so nothing is said of it.
TEST(UpdateChoice, AnUnreadableFileIsReportedOnlyWhenTaken) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to drop to another uid";
  struct Case {
    int year;
    int exit_code;
    std::string out;
  };
  const std::vector<Case> cases = {
      {2005, 2, "Cannot read file: newer.c\n"},
      {2000, 0, ""},
  };
  for (const std::string threads : {"1", "4"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.year << " at " << threads << " threads");
      TempDir d;
      open_to_all(d.path);
      const Bytes before = archive_bytes({old_entry("NEWER.C")});
      write_file(d.file("T.ZUL"), before);
      ::chmod(d.file("T.ZUL").c_str(), 0666);
      write_file(d.file("newer.c"), "secret");
      set_mtime(d.file("newer.c"), c.year, 3, 4, 5, 6, 8);
      ::chmod(d.file("newer.c").c_str(), 0);
      const RunResult r = run_zul_unprivileged(d.path, {"u", "t", "*.c"}, "", {"ZULTHREADS=" + threads});
      EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_TRUE(read_file(d.file("T.ZUL")) == before);
    }
  }
}

// Add opens every file once at any thread count: a small one a worker packs, and one past
// what is packed in memory (the main thread packs it straight into the archive).
TEST(UpdateChoice, AddOpensEachFileOnce) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"small.txt", text_bytes("small and plain")},
      {"large.txt", Bytes((9 << 20) + 1, 'z')},  // past 8 MiB
      {"third.txt", text_bytes("the third")},
  };
  for (const std::string threads : {"1", "4"}) {
    for (const auto& counted : files) {
      SCOPED_TRACE(threads + " threads, opens of " + counted.first);
      TempDir d;
      for (const auto& f : files) write_file(d.file(f.first), f.second);
      const std::string count_file = d.file("opens.txt");
      const RunResult r =
          run_zul(d.path, {"a", "t", "*.txt"}, "", counting_env(threads, counted.first, count_file));
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(text_of(count_file), "1\n");
      std::remove(count_file.c_str());
    }
  }
}

}  // namespace
