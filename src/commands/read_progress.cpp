/*
 * Ties a progress display to an input stream, which reports its position as it reads until the
 * watch ends.
 */
#include "commands/read_progress.h"

namespace {

void heard(void* context, const InStream& s) {
  ReadProgress& r = *static_cast<ReadProgress*>(context);
  progress_to(r.progress, s.end_pos - r.start);
}

}  // namespace

void watch_reading(ReadProgress& r, InStream& in, int64_t length, const ProgressShow& show) {
  // Reset before the early return, so that r.in stays null and end_watching then does nothing.
  r = ReadProgress{};
  if (!show.print || length <= 0) return;
  progress_start(r.progress, length, show);
  r.in = &in;
  r.start = in_tell(in);
  in.on_read = heard;
  in.read_context = &r;
}

void end_watching(ReadProgress& r) {
  if (!r.in) return;
  r.in->on_read = nullptr;
  r.in->read_context = nullptr;
  r.in = nullptr;
  progress_end(r.progress);
}
