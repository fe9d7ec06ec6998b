// A running sum of the bytes written to a file that zul reads back (a work file), so that
// what comes back can be told from what went out: another process, or the disk, may have
// changed it in between.
//
//   WorkSum out;  work_sum_add(out, 0, p, n); work_sum_add(out, n, q, m);  // as written
//   WorkSum in;   ... the same for each block read back ...
//   if (!same_work_sum(out, in)) ... the file changed ...
//
// The blocks may be cut anywhere: the sum is over the file's 8-byte words by their place in
// the file (a word cut between two blocks is completed from both), so the writer's and the
// reader's block sizes need not agree. One addition per word for each of the two sums: some
// 10 GB/s, against the crunching of the bytes summed at well under 0.1 GB/s.
#pragma once

#include <cstddef>
#include <cstdint>

struct WorkSum {
  // Fletcher's sums over 64-bit words: `a` of the words, `b` of the successive `a`s, so that
  // a word changed, and words moved, both show.
  uint64_t a = 0, b = 0;
  uint64_t partial = 0;  // the bytes of the word not yet complete, first byte lowest
  int64_t length = 0;    // bytes summed: where the next block must begin
  bool broken = false;   // a block did not follow on from the last one: matches nothing
};

// Adds the n bytes at p, which stand at file offset `pos`; a block that does not begin at
// the sum's length (the writer went back) breaks the sum.
void work_sum_add(WorkSum& s, int64_t pos, const uint8_t* p, size_t n);
// True when both sums cover the same bytes: same length, same words, neither broken.
bool same_work_sum(const WorkSum& x, const WorkSum& y);
