// unpack_body over arbitrary bytes, checked against the byte-at-a-time chains
// (support/reference/unpack_check.h says how the bytes are read); any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/reference/unpack_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string why = unpack_chains_differ(data, size);
  if (!why.empty()) {
    std::fprintf(stderr, "block and byte chains differ: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}
