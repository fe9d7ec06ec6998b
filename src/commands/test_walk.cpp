#include "commands/test_walk.h"

namespace {

TestStep read_step(InStream& in, int64_t length, EntryHeader& h) {
  if (get_byte(in) != ENTRY_MARKER) return TestStep::STRAY;
  int m = get_byte(in);
  if (m == METHOD_END) return TestStep::END;
  const int size = m == METHOD_OLD_STORED ? OLD_HEADER_SIZE : HEADER_SIZE;
  uint8_t rec[HEADER_SIZE] = {};
  size_t got = m < 0 ? 0 : read_block(in, rec, static_cast<size_t>(size));
  decode_header(rec, size, h);
  h.method = static_cast<int8_t>(m);
  // A header cut short by the end of the file is as truncated as a short body.
  if (static_cast<int>(got) < size || in_tell(in) + h.packed_size > length)
    return TestStep::TRUNCATED;
  return TestStep::ENTRY;
}

}  // namespace

TestStep read_test_step(InStream& in, int64_t length, EntryHeader& h) {
  const TestStep step = read_step(in, length, h);
  // A failed read looks like a stray byte, the end or a header cut short.
  return in.error ? TestStep::READ_FAILED : step;
}
