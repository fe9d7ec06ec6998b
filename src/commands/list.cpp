// List (L) and verbose list (V): one line per selected entry, then totals. Reads headers only,
// through libzul's walk.
#include <cstdint>

#include "archive/entry_header.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/select.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"

namespace {
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Stowage factor: 100 - packed * 100 / unpacked, truncating, in 64-bit; 101 when unpacked is 0.
int64_t stowage_factor(int64_t packed, int64_t unpacked) {
  int64_t quotient = unpacked == 0 ? -1 : (packed * 100) / unpacked;
  return 100 - quotient;
}

// One entry's line (layout by options.verbose_list; label from h.method).
void list_entry(const zul::Entry& h) {
  const bool v = options.verbose_list;
  say("%-12s  %8ld  ", printable_name(h.name.c_str()).c_str(), static_cast<long>(h.unpacked_size));
  if (v) {
    say("%s", method_label(h.method));
    say("  %3d%%", static_cast<int>(stowage_factor(h.packed_size, h.unpacked_size)));
    say("  %8ld  ", static_cast<long>(h.packed_size));
  }
  int day = h.date & 0x1F;
  int month = (h.date >> 5) & 0x0F;
  int year = ((h.date >> 9) + 80) % 100;
  say("%2d %3s %02d", day, (month >= 1 && month <= 12) ? MONTHS[month - 1] : "???", year);
  if (v) {
    int hour = h.time >> 11;
    int minute = (h.time >> 5) & 0x3F;
    char half = 'a';
    if (hour > 12) {
      hour -= 12;
      half = 'p';
    }
    say("  %2d:%02d%c  %04X", hour, minute, half, h.crc);
  }
  say("\n");
}

}  // namespace

void list_archive(int count, char** patterns) {
  PatternSet set = make_pattern_set(count, patterns);
  const bool v = options.verbose_list;
  // Totals in 64 bits so that archives over 2 GiB add up correctly.
  int64_t entries = 0, unpacked_total = 0, packed_total = 0;
  if (!options.totals_only) {
    say("Name          Length  %s  Date     %s\n", v ? "  Stowage    SF   Size now" : "",
        v ? "  Time    CRC" : "");
    say("============  ========%s  =========%s\n", v ? "  ========  ====  ========" : "",
        v ? "  ======  ====" : "");
  }
  zul::Reader archive;
  open_archive(archive);
  zul::Entry e;
  while (walk_entry(archive, e)) {  // each body is passed over by the next call
    if (select_entry(set, e.name.data())) {
      if (!options.totals_only) list_entry(e);
      ++entries;
      unpacked_total += e.unpacked_size;
      packed_total += e.packed_size;
    }
  }
  zul::close_reader(archive);
  if (!options.totals_only) say("        ====  ========%s\n", v ? "            ====  ========" : "");
  say("Total %6ld  %8ld  ", static_cast<long>(entries), static_cast<long>(unpacked_total));
  if (v)
    say("          %3ld%%  %8ld  ", static_cast<long>(stowage_factor(packed_total, unpacked_total)),
        static_cast<long>(packed_total));
  say("\n");
  report_not_found(set);
}
