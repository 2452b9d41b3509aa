#include "platform/tick.h"

#include <time.h>

namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t Nanoseconds(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000 * kNsPerMs + ts.tv_nsec; }

// A moment of the monotonic clock as the counter reads it: whole milliseconds, wrapping by design.
uint32_t TickOf(int64_t monotonicNs) { return static_cast<uint32_t>(monotonicNs / kNsPerMs); }

}  // namespace

uint32_t Platform_GetTickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return TickOf(Nanoseconds(ts));
}

bool Platform_GetTickMsAt(const timespec& when, uint32_t maxAgeMs, uint32_t* tick) {
    // The wall clock first: the age taken off the monotonic reading is then never more than it is.
    timespec wall{}, monotonic{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    int64_t ageNs = Nanoseconds(wall) - Nanoseconds(when);
    if (ageNs < 0 || ageNs > static_cast<int64_t>(maxAgeMs) * kNsPerMs) return false;
    *tick = TickOf(Nanoseconds(monotonic) - ageNs);  // as Platform_GetTickMs read then
    return true;
}
