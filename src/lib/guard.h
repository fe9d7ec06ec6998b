// The boundary of libzul's calls: nothing thrown inside gets out, and no stream is left
// open by one that was.
#pragma once

#include "host/stream.h"
#include "zul/archive.h"

namespace zul {

// Runs `body`, turning an exception into no_memory: what the code below can throw is an
// allocation failing (std::bad_alloc, or std::length_error for a size no vector can take).
template <typename Body>
Status guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return Status::no_memory;
  }
}

// Closes an output stream that a call leaves early, throwing away what it holds.
struct ClosedOnExit {
  OutStream& s;
  ~ClosedOnExit() {
    if (!s.open) return;
    s.next = s.buf;  // nothing more is handed on: flushing could throw again
    close_out(s);
  }
};

}  // namespace zul
