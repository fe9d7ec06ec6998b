// The boundary of libzul's calls: nothing thrown inside gets out, no stream is left open by
// one that was, and each handle keeps the cause of its last failure.
#pragma once

#include <string>

#include "host/stream.h"
#include "zul/zul.h"

namespace zul {

// Runs `body`, turning an exception into ZUL_NO_MEMORY: what the code below can throw is an
// allocation failing (std::bad_alloc, or std::length_error for a size no vector can take).
template <typename Body>
zul_status guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return ZUL_NO_MEMORY;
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

// A handle's last failure: its error number (0 when it had none) and a message naming the
// file it concerns.
struct LastError {
  int number = 0;
  std::string text;
};

// Records the outcome of a call: cleared on ZUL_OK and ZUL_END, else "status: file[: cause]"
// with the cause the text of `number` when it is not 0. Returns `s`.
zul_status note(LastError& e, zul_status s, const std::string& file, int number) noexcept;

// The C string of a handle's message; "" for a null handle.
const char* last_text(const LastError* e);

}  // namespace zul
