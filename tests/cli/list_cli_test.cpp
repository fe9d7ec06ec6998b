// The list command as users meet it: the built binary on archives written byte by byte.
#include <gtest/gtest.h>

#include "support/test_util.h"

namespace {

TEST(ListCli, ListsEntriesAndTotals) {
  TempDir d;
  write_file(d.file("T.ZUL"), archive_bytes({{.name = "A.TXT", .body = hex("41 42 43")}}));
  RunResult r = run_zul(d.path, {"l", "t"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Name          Length    Date     \n"
            "============  ========  =========\n"
            "A.TXT                3   1 Jan 20\n"
            "        ====  ========\n"
            "Total      1         3  \n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
