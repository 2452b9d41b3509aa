// Millisecond tick counter for timing heartbeats, jitter and time-outs.
// Monotonic, unaffected by wall-clock changes, and 32 bits wide on purpose:
// callers subtract ticks in unsigned 32-bit arithmetic, which stays correct
// across the wrap every ~49.7 days.
#pragma once
#include <time.h>

#include <cstdint>

uint32_t Platform_GetTickMs();
// The counter's value at `when`, a past moment of the wall clock
// (CLOCK_REALTIME, as the kernel stamps received datagrams) at most maxAgeMs
// ago; false when it is later than now or older (the wall clock was set in
// between).
bool Platform_GetTickMsAt(const timespec& when, uint32_t maxAgeMs, uint32_t* tick);
