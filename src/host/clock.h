// Clocks: one for pacing what zul shows while it works, milliseconds that only go forward;
// and the time of day, to compare with the times files carry.
#pragma once

#include <cstdint>

uint64_t monotonic_ms();
// Nanoseconds since the epoch, as file times count them.
int64_t wall_clock_ns();
