/*
 * Decodes one entry from a memory span apart from those before it, then fits the result back into
 * archive order. unpack_alone fills a record from a scratch Unpacker; alone_holds has to be asked
 * before carry_alone, which may overwrite the repeat_byte it compares. save_carried and
 * restore_carried copy that same state whole, for a retry.
 */
#include "archive/unpack_alone.h"

#include <algorithm>

void unpack_alone(Unpacker& u, const uint8_t* span, size_t n, const EntryHeader& h,
                  OutStream* out, UnpackAlone& r) {
  u.ncr.repeat_byte = ALONE_REPEAT_BYTE;
  InStream in;
  open_memory_in(in, span, n);
  r = UnpackAlone{};
  r.status = unpack_body(u, in, out, h, h.method);
  r.crc = u.output.crc;
  r.consumed = static_cast<uint64_t>(in_tell(in));
  if (out) {
    // Flushed first, so that a failure in writing the last buffered bytes still shows in `failed`.
    out_flush(*out);
    r.output_failed = out->failed;
  }
  r.used_repeat = u.ncr.used_carried;
  r.literal_seen = u.ncr.literal_seen;
  r.repeat_byte = u.ncr.repeat_byte;
  if (h.method == METHOD_SQUEEZED) {
    // unsqueeze_start ran: it read the count, and the tree when the count was in range.
    r.squeezed = true;
    r.used_tree = u.unsqueeze.used_carried;
    r.node_count = u.unsqueeze.node_count;
    if (r.status != UnpackStatus::BAD_TREE) {
      const int written = std::max<int>(r.node_count, 1);  // node 0 is preset at N = 0
      r.nodes.assign(u.unsqueeze.decode_tree, u.unsqueeze.decode_tree + written);
    }
  }
}

bool alone_holds(const Unpacker& u, const UnpackAlone& r) {
  // A carried tree can't be compared here, so its use always rejects; a used repeat_byte passes if
  // the true one is also 0.
  return !r.output_failed && !r.used_tree &&
         (!r.used_repeat || u.ncr.repeat_byte == ALONE_REPEAT_BYTE);
}

void carry_alone(Unpacker& u, const UnpackAlone& r) {
  if (r.literal_seen) u.ncr.repeat_byte = r.repeat_byte;
  if (r.squeezed) {
    u.unsqueeze.node_count = r.node_count;
    // Nodes past the copied ones stay: 3 nodes after an entry of 10 leave 3 to 9 as they were.
    std::copy(r.nodes.begin(), r.nodes.end(), u.unsqueeze.decode_tree);
  }
}

void save_carried(const Unpacker& u, CarriedState& s) {
  s.repeat_byte = u.ncr.repeat_byte;
  s.node_count = u.unsqueeze.node_count;
  std::copy(u.unsqueeze.decode_tree, u.unsqueeze.decode_tree + DECODE_TREE_SIZE, s.tree);
}

void restore_carried(Unpacker& u, const CarriedState& s) {
  u.ncr.repeat_byte = s.repeat_byte;
  u.unsqueeze.node_count = s.node_count;
  std::copy(s.tree, s.tree + DECODE_TREE_SIZE, u.unsqueeze.decode_tree);
}
