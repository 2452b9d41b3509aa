// Millisecond tick counter for timing heartbeats, jitter and time-outs.
// Monotonic, unaffected by wall-clock changes, and 32 bits wide on purpose:
// callers subtract ticks in unsigned 32-bit arithmetic, which stays correct
// across the wrap every ~49.7 days.
#pragma once
#include <cstdint>

uint32_t Platform_GetTickMs();
