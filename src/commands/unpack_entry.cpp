#include "commands/unpack_entry.h"

#include "run/fatal.h"
#include "base/names.h"
#include "commands/entries.h"

int report_unpack(UnpackStatus status, OutStream* out, const EntryHeader& h) {
  switch (status) {
    case UnpackStatus::OK: return 0;
    case UnpackStatus::BAD_CRC:
      if (out) out_flush(*out);  // the warning follows the entry's bytes on a shared stream
      warning("WARNING: File %s fails CRC check\n", printable_name(h.name).c_str());
      return 1;
    case UnpackStatus::UNKNOWN_METHOD:
      warning("I don't know how to unpack file %s\n", printable_name(h.name).c_str());
      warning("I think you need a newer version of ZUL\n");
      return 1;
    case UnpackStatus::BAD_TREE: fatal("File has an invalid decode tree");
    case UnpackStatus::STACK_OVERFLOW: fatal("Stack overflow\n");
    case UnpackStatus::READ_FAILED: end_unreadable();
  }
  return 1;
}

int unpack_entry(Unpacker& u, InStream& in, OutStream* out, const EntryHeader& h) {
  return report_unpack(unpack_body(u, in, out, h, h.method), out, h);
}
