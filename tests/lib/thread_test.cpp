// Two archives in two threads at once share nothing: each thread writes its own archive in
// one directory (packing every method, a file among its entries), reads it back and
// compares, round after round.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/codec_data.h"
#include "support/test_util.h"
#include "zul/archive.h"

namespace {

using zul::Status;

struct Item {
  std::string name;
  Bytes data;
};

// One thread's work: `rounds` archives written and read back; the first fault it met, or "".
std::string write_and_read(const std::string& dir, int id, int rounds) {
  const std::string tag = std::to_string(id);
  const std::string file = dir + "/input" + tag + ".txt";
  const Bytes file_data = text_like(20000, 100 + id);
  write_file(file, file_data);
  const std::vector<Item> items = {
      {"A" + tag + ".TXT", text_like(50000, 200 + id)},
      {"B" + tag + ".BIN", random_bytes(3000, 300 + id)},
      {"C" + tag + ".DAT", runs_data(40000, 400 + id)},
      {"D" + tag + ".DAT", Bytes{}},
  };
  const std::string path = dir + "/thread" + tag + ".zul";
  for (int round = 0; round < rounds; ++round) {
    zul::Writer w;
    if (zul::create_writer(w, path) != Status::ok) return "create";
    for (const Item& it : items)
      if (zul::add_buffer(w, it.name, it.data.data(), it.data.size(), 0x5021, round) != Status::ok)
        return "add " + it.name;
    if (zul::add_file(w, "", file) != Status::ok) return "add file";
    if (zul::finish_writer(w) != Status::ok) return "finish";

    zul::Reader r;
    if (zul::open_reader(r, path) != Status::ok) return "open";
    zul::Entry e;
    size_t n = 0;
    Status s;
    while ((s = zul::next_entry(r, e)) == Status::ok) {
      Bytes got;
      if (zul::read_entry(r, e, got) != Status::ok) return "read " + e.name;
      const Bytes& want = n < items.size() ? items[n].data : file_data;
      if (got != want) return "bytes of " + e.name;
      if (n < items.size() && e.time != round) return "stamp of " + e.name;
      ++n;
    }
    if (s != Status::end || n != items.size() + 1) return "walk";
  }
  return "";
}

TEST(Threads, TwoArchivesAtOnceShareNothing) {
  TempDir dir;
  constexpr int ROUNDS = 4;
  std::string faults[2];
  std::thread first([&] { faults[0] = write_and_read(dir.path, 1, ROUNDS); });
  std::thread second([&] { faults[1] = write_and_read(dir.path, 2, ROUNDS); });
  first.join();
  second.join();
  EXPECT_EQ(faults[0], "");
  EXPECT_EQ(faults[1], "");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"input1.txt", "input2.txt",
                                                          "thread1.zul", "thread2.zul"}));
  RunResult test = run_zul(dir.path, {"t", "thread1.zul"});
  EXPECT_EQ(test.exit_code, 0) << test.out;
}

}  // namespace
