// Waiting in tests for what another thread or process does: the condition is
// asked again every intervalMs until it holds (true) or timeoutMs have passed
// (false). It is asked at least once, and once more at the end of the wait.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

inline bool PollUntil(const std::function<bool()>& condition, int timeoutMs, int intervalMs = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
}
