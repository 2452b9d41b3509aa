// Manual-reset event: once set, it stays set (waking every waiter) until reset.
// Worker threads wait on one with a time-out as their loop's pacing, so that a
// stop request ends the wait at once instead of after the full period.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ManualResetEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is (or becomes) set within timeoutMs, false on time-out.
    bool Wait(uint32_t timeoutMs);
    // The same, waiting until a point of the steady clock.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_set = false;
};
