// A stamp that cannot be set (futimens failing, through the preloaded library of
// support/fault_shim.cpp): zul says "Set timestamp fail (5)" right after the entry's line,
// on standard output, keeps the file and goes on, at one thread and at several alike; the
// rewrite of an archive says it once its entries are out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

std::vector<std::string> fault_env(const std::string& threads, const std::string& n) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"ZULTHREADS=" + threads, "LD_PRELOAD=" ZUL_FAULT_SHIM, "ZUL_FAULT_CALL=futimens",
          "ZUL_FAULT_PATH=.", "ZUL_FAULT_N=" + n,
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

TEST(StampFail, IsSaidInItsPlaceAndTheRunGoesOn) {
  struct Case {
    std::vector<std::string> args;
    std::string n;  // the failing futimens
    std::string out;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {{"x", "ARC"}, "1",
       "Extracting file: A.TXT\nSet timestamp fail (5)\nExtracting file: B.TXT\n",
       {"A.TXT", "ARC.ZUL", "B.TXT"}},
      {{"x", "ARC"}, "2",
       "Extracting file: A.TXT\nExtracting file: B.TXT\nSet timestamp fail (5)\n",
       {"A.TXT", "ARC.ZUL", "B.TXT"}},
      {{"d", "ARC", "B.TXT"}, "1", "Deleting file: B.TXT\nSet timestamp fail (5)\n",
       {"ARC.ZUL"}},
  };
  for (const std::string threads : {"1", "4"}) {
    for (const Case& c : cases) {
      TempDir d;
      write_file(d.file("A.TXT"), Bytes(100, 'a'));
      write_file(d.file("B.TXT"), Bytes(50, 'b'));
      ASSERT_EQ(run_zul(d.path, {"a", "ARC", "A.TXT", "B.TXT"}).exit_code, 0);
      std::remove(d.file("A.TXT").c_str());
      std::remove(d.file("B.TXT").c_str());
      const RunResult r = run_zul(d.path, c.args, "", fault_env(threads, c.n));
      EXPECT_EQ(r.exit_code, 0) << c.args[0] << " " << c.n << " " << threads << r.err;
      EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.n << " at " << threads << " threads";
      EXPECT_EQ(list_dir(d.path), c.left) << c.args[0] << " " << c.n;
    }
  }
}

}  // namespace
