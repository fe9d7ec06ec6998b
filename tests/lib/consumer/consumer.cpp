// A program built against the installed libzul: writes ARCHIVE from a buffer and FILE,
// reads it back and checks every byte. Exit code 0 when all is well.
#include <zul/archive.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Gives back 1 so that main can report a failed step and leave with its exit code in one return; 2
// is kept for wrong usage.
int fail(const char* step, zul::Status s) {
  std::fprintf(stderr, "consumer: %s: %s\n", step, zul::status_text(s));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer ARCHIVE FILE\n");
    return 2;
  }
  const std::string archive = argv[1], file = argv[2];
  std::ifstream in(file, std::ios::binary);
  // Kept as the reference for the second entry: add_file is given only the path, so the comparison
  // below does not rest on bytes the library handed back.
  const std::vector<uint8_t> file_bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  std::string text;
  // Line numbers of one to three digits make this 200 * 28 + 490 = 6090 bytes.
  for (int i = 0; i < 200; ++i) text += "Hello from a buffer, line " + std::to_string(i) + ".\n";

  uint16_t date = 0, time = 0;
  zul::to_dos_stamp(std::time(nullptr), date, time);
  zul::Writer w;
  zul::Status s = zul::create_writer(w, archive);
  if (s != zul::Status::ok) return fail("create_writer", s);
  if ((s = zul::add_buffer(w, "hello.txt", text.data(), text.size(), date, time)) != zul::Status::ok)
    return fail("add_buffer", s);
  if ((s = zul::add_file(w, "", file)) != zul::Status::ok) return fail("add_file", s);
  // Must come before open_reader, which reads the same path.
  if ((s = zul::finish_writer(w)) != zul::Status::ok) return fail("finish_writer", s);

  zul::Reader r;
  if ((s = zul::open_reader(r, archive)) != zul::Status::ok) return fail("open_reader", s);
  // In the order the entries were added, since the loop compares by position and not by name.
  const std::vector<uint8_t> want[] = {std::vector<uint8_t>(text.begin(), text.end()), file_bytes};
  zul::Entry e;
  int n = 0;
  while ((s = zul::next_entry(r, e)) == zul::Status::ok) {
    std::vector<uint8_t> bytes;
    if ((s = zul::read_entry(r, e, bytes)) != zul::Status::ok) return fail("read_entry", s);
    // The count is tested first, so a third entry fails here without indexing past want.
    if (n >= 2 || bytes != want[n]) return fail(e.name.c_str(), zul::Status::bad_data);
    std::printf("%s %d %d\n", e.name.c_str(), e.method, static_cast<int>(e.unpacked_size));
    ++n;
  }
  // Reaching the end after fewer than two entries fails too.
  if (s != zul::Status::end || n != 2) return fail("next_entry", s);
  std::printf("libzul %s: %d entries\n", zul::version(), n);
  return 0;
}
