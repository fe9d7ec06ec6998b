// A clock for pacing what zul shows while it works: milliseconds that only go forward.
#pragma once

#include <cstdint>

uint64_t monotonic_ms();
