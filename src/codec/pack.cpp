#include "codec/pack.h"

#include <string>
#include <vector>

#include "archive/rewrite.h"
#include "codec/block.h"
#include "codec/crunch.h"
#include "codec/input.h"
#include "codec/lzw.h"
#include "codec/ncr.h"
#include "codec/squeeze.h"
#include "driver/fatal.h"
#include "driver/names.h"
#include "driver/options.h"
#include "host/files.h"

namespace {

std::string crunch_work_path() {
  if (temp_dir_set) return temp_dir + "$ZULTEMP.CRN";
  return merge_name("$ZULTEMP.CRN", archive_paths.archive_path);
}

// Stored: copy the file in blocks, checksumming as read_input_byte would.
void store(InStream& input, OutStream& archive) {
  input_crc = 0;
  input_length = 0;
  for (size_t have; (have = in_available(input)) > 0;) {
    input_crc = crc16_block(input_crc, input.next, have);
    write_block(archive, input.next, have);
    input.next += have;
    input_length += static_cast<uint32_t>(have);
  }
}

// Runs the file's NCR stream through `use` block by block, as ncr_next_byte would yield it
// byte by byte; with `checksum` the bytes read are checksummed and counted as
// read_input_byte does. Whole blocks keep the codecs' state in locals (with the counting
// folded into the crunch loop, `zul a` of the 50 MiB corpus file went from about 1.2 s to
// 0.9 s here; the crunch lookups' latency bounds the rest).
template <typename Use>
void for_each_ncr_block(InStream& input, bool checksum, Use use) {
  static std::vector<uint8_t> ncr(ncr_block_room(STREAM_BUFFER_SIZE));
  NcrBlockEncoder e;
  for (size_t have; (have = ncr_input_block(input)) > 0;) {
    if (checksum) {
      input_crc = crc16_block(input_crc, input.next, have);
      input_length += static_cast<uint32_t>(have);
    }
    size_t m = ncr_encode_block(e, input.next, have, ncr.data());
    input.next += have;
    use(ncr.data(), m);
  }
  size_t m = ncr_encode_finish(e, ncr.data());
  use(ncr.data(), m);
}

// The work file must never be the file being packed or either archive: creating it would
// empty that file. Compared by identity with the open streams; a work name that names no
// file cannot be any of them.
bool work_file_is_in_use(const std::string& work_path, const InStream& input) {
  uint64_t device, inode, d, i;
  if (!file_identity(work_path, device, inode)) return false;
  auto same = [&](bool known) { return known && d == device && i == inode; };
  return same(in_identity(input, d, i)) || same(archive_in.open && in_identity(archive_in, d, i)) ||
         same(archive_out.open && out_identity(archive_out, d, i));
}

void copy_work_file(OutStream& work, OutStream& archive) {
  InStream in;
  if (!reopen_for_reading(in, work)) fatal("Write fail (disk full?)");
  for (size_t have; (have = in_available(in)) > 0;) {
    write_block(archive, in.next, have);
    in.next += have;
  }
  close_in(in);
}

}  // namespace

int choose_method(int64_t length, int64_t packed, int64_t squeezed, int64_t crunched) {
  if (length <= packed && length <= squeezed && length <= crunched) return METHOD_STORED;
  if (packed < squeezed && packed < crunched) return METHOD_PACKED;
  if (squeezed < crunched) return METHOD_SQUEEZED;
  return METHOD_CRUNCHED;
}

void pack_file(InStream& input, OutStream& archive, EntryHeader& h) {
  int method = METHOD_STORED;
  OutStream work;
  bool have_work = false;
  std::string work_path;
  int64_t packed = 0, crunched = 0;
  if (!options.store_only && !options.totals_only) {
    note(" analyzing, ");
    work_path = crunch_work_path();
    have_work = !work_file_is_in_use(work_path, input) && create_work_file(work, work_path);
    OutStream* crunch_out = have_work ? &work : nullptr;
    ncr_encoder_reset();
    input_length = 0;
    input_crc = 0;
    crunch_start();
    squeeze_start();
    for_each_ncr_block(input, true, [&](const uint8_t* p, size_t n) {
      packed += static_cast<int64_t>(n);
      count_and_crunch_block(p, n, crunch_out);
    });
    const int32_t squeezed = squeeze_plan();
    crunch_finish(crunch_out);
    crunched = crunched_size;
    method = choose_method(input_length, packed, squeezed, crunched);
  }
  in_seek(input, 0);
  h.crc = input_crc;
  h.unpacked_size = static_cast<int32_t>(input_length);
  ncr_encoder_reset();
  // A chosen form is smaller than the file (below 2 GiB), so its size fits the header.
  switch (method) {
    case METHOD_STORED:
      note("storing, ");
      current_method = METHOD_STORED;
      store(input, archive);
      h.packed_size = static_cast<int32_t>(input_length);
      h.crc = input_crc;
      h.unpacked_size = static_cast<int32_t>(input_length);
      break;
    case METHOD_PACKED:
      note("packing, ");
      current_method = METHOD_PACKED;
      for_each_ncr_block(input, false, [&](const uint8_t* p, size_t n) { write_block(archive, p, n); });
      h.packed_size = static_cast<int32_t>(packed);
      break;
    case METHOD_SQUEEZED:
      note("squeezing, ");
      current_method = METHOD_SQUEEZED;
      h.packed_size = squeeze_write_blocks(input, archive);
      break;
    default:  // METHOD_CRUNCHED
      note("crunching, ");
      current_method = METHOD_CRUNCHED;
      if (have_work) {
        copy_work_file(work, archive);
      } else {
        crunch_start();
        for_each_ncr_block(input, false, [&](const uint8_t* p, size_t n) { crunch_block(p, n, &archive); });
        crunch_finish(&archive);
      }
      h.packed_size = static_cast<int32_t>(crunched);
      break;
  }
  if (have_work) {
    close_out(work);
    if (delete_file(work_path) != 0) warning("Cannot delete temporary file %s\n", work_path.c_str());
  }
  note("done.\n");
}

void pack_entry(InStream& input, EntryHeader& h) {
  const int64_t header_pos = out_tell(archive_out);
  current_method = METHOD_CRUNCHED_MULT;
  write_header(h, archive_out);
  pack_file(input, archive_out, h);
  out_seek(archive_out, header_pos);
  write_header(h, archive_out);
  out_seek(archive_out, header_pos + 2 + HEADER_SIZE + body_length(h));
}
