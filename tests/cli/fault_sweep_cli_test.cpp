// The fault sweep: a, m, u, d, c, x, t and p at 1 and 15 threads, each run with one system
// call failing (the preloaded library of support/fault_shim.cpp) at every N of the run's
// matching calls, or at a spread of them where there are many (x: of the temporary file of
// a file written over and of the unnamed files of new ones). Every run is held to:
//   - exit 0 only when the outcome is the run's without a fault (archive, files, output);
//   - the archive under its name is the old one, or sound (zul t passes, every entry holds
//     the bytes of the file or the old entry it came from);
//   - every file m deleted is whole in the archive;
//   - no extracted file under its name is anything but its entry's bytes or what stood
//     there before;
//   - nothing left behind: no ".$$$", "$ZULTEMP.*" or ".zul-*" file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/codec_data.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;

// A call to fail: which, on which file, in which ways.
struct Target {
  std::string call;
  std::string path;
  std::vector<std::string> kinds;
};

const std::vector<std::string> READ_KINDS = {"eio", "short", "zero"};
const std::vector<std::string> WRITE_KINDS = {"enospc", "short", "zero"};
const std::vector<std::string> ERROR_KIND = {"eio"};

// The files of the sweep. The old archive holds older A.TXT and B.DAT and a Z.TXT of its
// own; the directory holds newer A.TXT and B.DAT, and L.TXT, large enough to take several
// reads (the stream reads 256 KiB at a time) and, at 15 threads, pieces of its own.
struct Sources {
  std::map<std::string, Bytes> now;  // the files in the directory
  std::map<std::string, Bytes> old;  // the old archive's entries
};

const Sources& sources() {
  static const Sources s = [] {
    Sources r;
    r.now["A.TXT"] = text_like(5000, 1);
    r.now["B.DAT"] = random_bytes(40000, 2);
    r.now["L.TXT"] = text_like(1200000, 3);
    r.now["E.TXT"] = {};
    r.old["A.TXT"] = text_like(3000, 4);
    r.old["B.DAT"] = random_bytes(1000, 5);
    r.old["Z.TXT"] = text_like(7000, 6);
    return r;
  }();
  return s;
}

struct Command {
  std::vector<std::string> args;  // run in the work directory (x: in its OUT directory)
  bool full_archive = false;      // the old archive holds every file (else the old entries)
  bool stored_archive = false;    // ... stored (convert has work to do, delete copies more)
  bool extracts = false;
  std::vector<Target> targets;
};

std::vector<Target> source_targets() {
  return {{"read", "L.TXT", READ_KINDS}, {"read", "A.TXT", READ_KINDS},
          {"pread", "L.TXT", READ_KINDS}, {"open", "A.TXT", ERROR_KIND},
          {"read", "L.TXT", {"truncate"}}};
}

std::vector<Target> archive_read_targets() {
  return {{"read", "ARC.ZUL", READ_KINDS}, {"pread", "ARC.ZUL", READ_KINDS},
          {"copy_file_range", "ARC.ZUL", READ_KINDS}, {"open", "ARC.ZUL", ERROR_KIND}};
}

std::vector<Target> new_archive_targets() {
  return {{"write", "ARC.$$$", WRITE_KINDS}, {"fsync", "ARC.$$$", ERROR_KIND},
          {"open", "ARC.$$$", ERROR_KIND}, {"rename", "ARC.$$$", ERROR_KIND}};
}

Command command_for(char letter) {
  Command c;
  auto join = [](std::vector<Target> a, const std::vector<Target>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Target> rewrite = join(archive_read_targets(), new_archive_targets());
  switch (letter) {
    case 'a': c.args = {"a", "ARC", "*.*"}; c.targets = join(source_targets(), rewrite); break;
    case 'm': c.args = {"m", "ARC", "*.TXT"}; c.targets = join(source_targets(), rewrite); break;
    case 'u': c.args = {"u", "ARC", "*.*"}; c.targets = join(source_targets(), rewrite); break;
    case 'd':
      c.args = {"d", "ARC", "B.DAT"};
      c.full_archive = true;
      c.stored_archive = true;  // L.TXT's body is long enough for the kernel's copy
      c.targets = rewrite;
      break;
    case 'c':
      c.args = {"c", "ARC"};
      c.full_archive = c.stored_archive = true;
      c.targets = rewrite;
      break;
    case 'x':
      c.args = {"x", "../ARC"};
      c.full_archive = c.extracts = true;
      c.targets = join(archive_read_targets(),
                       {{"write", ".zul-", WRITE_KINDS}, {"open", ".zul-", ERROR_KIND},
                        {"fsync", ".zul-", ERROR_KIND}, {"rename", ".zul-", ERROR_KIND},
                        {"write", "(unnamed)", WRITE_KINDS}, {"open", "(unnamed)", ERROR_KIND},
                        {"linkat", "(unnamed)", ERROR_KIND}});
      break;
    case 't': c.args = {"t", "ARC"}; c.full_archive = true; c.targets = archive_read_targets(); break;
    case 'p': c.args = {"p", "ARC"}; c.full_archive = true; c.targets = archive_read_targets(); break;
    // v reads the archive through libzul's reader, as l does.
    case 'v': c.args = {"v", "ARC"}; c.full_archive = true; c.targets = archive_read_targets(); break;
  }
  return c;
}

// The files of a directory, by name (subdirectories left out).
std::map<std::string, Bytes> files_in(const std::string& dir) {
  std::map<std::string, Bytes> r;
  for (const std::string& name : list_dir(dir))
    if (fs::is_regular_file(dir + "/" + name)) r[name] = read_file(dir + "/" + name);
  return r;
}

// Files a run must not leave: its new archive, work files, temporary extraction files.
std::string leftovers(const std::string& dir) {
  std::string found;
  for (const std::string& name : list_dir(dir)) {
    const bool left = name.find(".$$$") != std::string::npos || name.rfind("$ZULTEMP", 0) == 0 ||
                      name.rfind(".zul-", 0) == 0;
    if (left) found += " " + name;
  }
  return found;
}

struct Outcome {
  RunResult result;
  std::map<std::string, Bytes> files;  // the work directory (x: its OUT directory)
};

class FaultSweep : public testing::TestWithParam<std::tuple<char, int>> {
 protected:
  TempDir work;
  Bytes old_archive;
  Command command;
  std::string threads;
  std::vector<std::string> failures;

  std::string out_dir() const { return command.extracts ? work.file("OUT") : work.path; }

  void SetUp() override {
    command = command_for(std::get<0>(GetParam()));
    threads = std::to_string(std::get<1>(GetParam()));
    // The old archive, made by zul itself from the files it should hold.
    TempDir make;
    const Sources& s = sources();
    for (const auto& [name, bytes] : command.full_archive ? s.now : s.old)
      write_file(make.file(name), bytes);
    if (command.full_archive) write_file(make.file("Z.TXT"), s.old.at("Z.TXT"));
    for (const std::string& name : list_dir(make.path)) set_mtime(make.file(name), 2020, 3, 1, 8, 0, 0);
    const RunResult made =
        run_zul(make.path, {command.stored_archive ? "as" : "a", "ARC", "*.*"}, "", {"ZULTHREADS=1"});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    old_archive = read_file(make.file("ARC.ZUL"));
  }

  // The directory as every run finds it: the old archive, the files, and for x an OUT
  // directory holding an older A.TXT that extraction is asked to write over.
  void lay_out() {
    fs::remove_all(work.path);
    fs::create_directory(work.path);
    write_file(work.file("ARC.ZUL"), old_archive);
    set_mtime(work.file("ARC.ZUL"), 2021, 1, 1, 12, 0, 0);
    if (command.extracts) {
      fs::create_directory(out_dir());
      write_file(work.file("OUT/A.TXT"), sources().old.at("A.TXT"));
      return;
    }
    for (const auto& [name, bytes] : sources().now) {
      write_file(work.file(name), bytes);
      set_mtime(work.file(name), 2024, 6, 1, 12, 0, 0);
    }
  }

  Outcome run(const std::vector<std::string>& fault_env) {
    lay_out();
    std::vector<std::string> env = {"ZULTHREADS=" + threads, "ZULTEMP"};
    env.insert(env.end(), fault_env.begin(), fault_env.end());
    Outcome o;
    o.result = run_zul(out_dir(), command.args, std::string(20, 'y') , env);
    o.files = files_in(out_dir());
    return o;
  }

  static std::vector<std::string> shim_env(const Target& t, const std::string& kind,
                                           const std::string& n) {
    std::string preload = "LD_PRELOAD=" ZUL_FAULT_SHIM;
    std::vector<std::string> env = {preload, "ZUL_FAULT_CALL=" + t.call, "ZUL_FAULT_PATH=" + t.path,
                                    "ZUL_FAULT_KIND=" + kind, "ZUL_FAULT_N=" + n};
    // The sanitizers' runtime wants to come first in the process; the shim comes before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    return env;
  }

  // How many calls a run makes that `t` matches.
  long matching_calls(const Target& t) {
    TempDir counted;
    std::vector<std::string> env = shim_env(t, "eio", "0");
    env.push_back("ZUL_FAULT_COUNT=" + counted.file("count"));
    run(env);
    if (!path_exists(counted.file("count"))) return 0;
    return std::stol(text_of(counted.file("count")));
  }

  // Every entry of the archive is sound and holds the bytes of a file or an old entry of
  // its name; what failed is said in `why`.
  bool sound_archive(const Bytes& archive, std::string& why, const std::string& cut = "") {
    TempDir check;
    write_file(check.file("ARC.ZUL"), archive);
    const RunResult tested = run_zul(check.path, {"t", "ARC"}, "", {"ZULTHREADS=1"});
    if (tested.exit_code != 0) {
      why = "zul t of the archive fails: " + tested.out;
      return false;
    }
    fs::create_directory(check.file("X"));
    const RunResult x = run_zul(check.file("X"), {"x", "../ARC"}, "", {"ZULTHREADS=1"});
    if (x.exit_code != 0) {
      why = "zul x of the archive fails: " + x.out;
      return false;
    }
    for (const auto& [name, bytes] : files_in(check.file("X"))) {
      const Sources& s = sources();
      const bool as_file = s.now.count(name) && s.now.at(name) == bytes;
      const bool as_old = s.old.count(name) && s.old.at(name) == bytes;
      // A file cut to half its length while read may be packed again as it then stood.
      const bool as_cut = name == cut && s.now.count(name) &&
                          bytes == Bytes(s.now.at(name).begin(), s.now.at(name).begin() + s.now.at(name).size() / 2);
      if (!as_file && !as_old && !as_cut) {
        why = "entry " + name + " holds bytes of neither its file nor its old entry";
        return false;
      }
    }
    return true;
  }

  void fail(const Target& t, const std::string& kind, const std::string& n, const std::string& what,
            const Outcome& o) {
    failures.push_back("zul " + command.args[0] + " at " + threads + " threads, " + t.call + " of " +
                       t.path + " " + kind + " at call " + n + ": " + what + " (exit " +
                       std::to_string(o.result.exit_code) + ", err: " + o.result.err.substr(0, 120) +
                       ")");
  }

  // The invariants of one run with a fault, against the run without one.
  void check(const Target& t, const std::string& kind, const std::string& n, const Outcome& o,
             const Outcome& clean) {
    const std::string left = leftovers(out_dir()) + leftovers(work.path);
    if (!left.empty()) fail(t, kind, n, "left behind:" + left, o);
    // The outcome is the files and what was printed; for the commands that pack, a note
    // that a file was packed again ("changed, analyzing, ...") is no other outcome.
    const bool packs = std::string("amuc").find(command.args[0][0]) != std::string::npos;
    const bool same = o.files == clean.files && o.result.exit_code == clean.result.exit_code &&
                      (packs || o.result.out == clean.result.out);
    // A source file cut while read may end up packed as it then stood: a sound archive
    // with that entry, checked below, and the file as cut.
    const bool cut = kind == "truncate";
    if (o.result.exit_code == 0 && !same && !cut) fail(t, kind, n, "exit 0 with another outcome", o);
    if (o.result.exit_code >= 128 && o.result.exit_code != 255)
      fail(t, kind, n, "killed by a signal", o);
    if (command.extracts) {
      // An extracted file is its entry's bytes, or the file that stood there before.
      for (const auto& [name, bytes] : o.files) {
        const bool as_entry = clean.files.count(name) && clean.files.at(name) == bytes;
        const bool as_before = name == "A.TXT" && bytes == sources().old.at("A.TXT");
        // An archive that seems to end early (a read of 0) is one cut short: where no file
        // stood, the damaged output stays for a rescue, and the checksum fails.
        const bool rescued = kind == "zero" && name != "A.TXT" && o.result.exit_code != 0;
        if (!as_entry && !as_before && !rescued) fail(t, kind, n, "partial file " + name, o);
      }
      return;
    }
    if (!o.files.count("ARC.ZUL")) {
      fail(t, kind, n, "no archive", o);
      return;
    }
    const Bytes& archive = o.files.at("ARC.ZUL");
    std::string why;
    if (archive != old_archive && archive != clean.files.at("ARC.ZUL") &&
        !sound_archive(archive, why, cut ? t.path : ""))
      fail(t, kind, n, why, o);
    // A file moved is whole in the archive under its name.
    if (command.args[0] == "m" && archive != clean.files.at("ARC.ZUL")) {
      std::set<std::string> in_archive;
      for (const ArchiveEntry& e : entries_of(archive)) in_archive.insert(e.name);
      for (const auto& [name, bytes] : sources().now) {
        if (o.files.count(name)) continue;
        if (archive == old_archive || !in_archive.count(name)) fail(t, kind, n, name + " deleted, not stored", o);
      }
    }
  }
};

// The N to try out of `count` calls: every one, or `most` spread over them, the first and
// the last among them.
std::vector<long> calls_to_fail(long count, long most) {
  std::vector<long> r;
  if (count <= most) {
    for (long k = 1; k <= count; ++k) r.push_back(k);
    return r;
  }
  for (long k = 0; k < most; ++k) r.push_back(1 + k * (count - 1) / (most - 1));
  return r;
}

TEST_P(FaultSweep, EveryRunKeepsTheArchiveAndTheFilesWhole) {
  // Under the sanitizers zul runs several times slower (ThreadSanitizer some 30 times):
  // fewer calls are tried there.
  const long most = UNDER_THREAD_SANITIZER ? 2 : UNDER_ADDRESS_SANITIZER ? 3 : 6;
  const Outcome clean = run({});
  ASSERT_EQ(clean.result.exit_code, 0) << clean.result.out << clean.result.err;
  ASSERT_TRUE(leftovers(out_dir()).empty());
  for (const Target& t : command.targets) {
    const long count = matching_calls(t);
    for (const std::string& kind : t.kinds) {
      if (UNDER_THREAD_SANITIZER && kind != t.kinds.front()) continue;
      for (long k : calls_to_fail(count, most)) {
        const std::string n = std::to_string(k);
        const Outcome o = run(shim_env(t, kind, n));
        check(t, kind, n, o, clean);
      }
    }
    // A read that fails for good, from the first call on.
    if (count > 0 && t.kinds == READ_KINDS) {
      const Outcome o = run(shim_env(t, "eio", "1+"));
      check(t, "eio", "1+", o, clean);
    }
  }
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultSweep,
                         testing::Combine(testing::Values('a', 'm', 'u', 'd', 'c', 'x', 't', 'p', 'v'),
                                          testing::Values(1, 15)),
                         [](const testing::TestParamInfo<std::tuple<char, int>>& info) {
                           return std::string(1, std::get<0>(info.param)) + "_at_" +
                                  std::to_string(std::get<1>(info.param)) + "_threads";
                         });

}  // namespace
