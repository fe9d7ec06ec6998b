// What libzul accepts as an entry's name and stamp.
#pragma once

#include <cstdint>

namespace zul {

// A name an entry may have is base/names.h's safe_entry_name.

// A DOS-packed stamp whose every field is in range: month 1-12, a day of that month (the
// 29th of February in leap years), hour 0-23, minute 0-59, seconds / 2 at most 29.
bool stamp_valid(uint16_t date, uint16_t time);

}  // namespace zul
