// The reconnection back-off (see reconnect_backoff.h).
#include "platform/reconnect_backoff.h"

#include <chrono>
#include <memory>
#include <random>

namespace {

// Keeps a single deadline that the owner polls and moves by reporting events. LinkLost opens the
// wait and marks the start of the quick phase, AttemptFailed pushes the deadline out, and
// Succeeded or Cancel ends the wait. Starting an attempt is not recorded, so it stays due until
// its outcome is reported.
uint64_t monotonic_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// The shared pointer lets the const lambda advance the engine; copies of the object then draw from
// one sequence.
ReconnectBackoff::ReconnectBackoff()
    : ReconnectBackoff(monotonic_ms, [engine = std::make_shared<std::minstd_rand>(std::random_device{}())] {
          return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
      }) {}

ReconnectBackoff::ReconnectBackoff(Clock clock, Random random) : m_clock(std::move(clock)), m_random(std::move(random)) {}

uint64_t ReconnectBackoff::DelayForFailures(uint32_t failures, uint64_t now) const {
    uint64_t delay = kFirstDelayMs;
    // Doubling stops at the cap, which also bounds the loop.
    for (uint32_t i = 0; i < failures && delay < kMaxDelayMs; ++i) delay *= 2;
    if (delay > kMaxDelayMs) delay = kMaxDelayMs;
    // Three failures give 4000 ms, held to 2000 within the quick phase; a random 0.5 then cuts
    // 250, leaving 1750.
    if (now - m_lostAtMs < kQuickPhaseMs && delay > kQuickPhaseMaxDelayMs) delay = kQuickPhaseMaxDelayMs;
    double cut = m_random();
    if (cut < 0.0 || cut >= 1.0) cut = 0.0;
    return delay - static_cast<uint64_t>(static_cast<double>(delay) * kJitter * cut);
}

void ReconnectBackoff::LinkLost() {
    if (m_waiting) return;
    m_waiting = true;
    m_failures = 0;
    m_lostAtMs = m_clock();
    m_dueAtMs = m_lostAtMs + DelayForFailures(0, m_lostAtMs);
}

void ReconnectBackoff::AttemptFailed() {
    // A failure with no wait open counts as the loss itself, so Failures() stays 0.
    if (!m_waiting) {
        LinkLost();
        return;
    }
    ++m_failures;
    uint64_t now = m_clock();
    m_dueAtMs = now + DelayForFailures(m_failures, now);
}

void ReconnectBackoff::Succeeded() {
    m_waiting = false;
    m_failures = 0;
}

void ReconnectBackoff::NetworkBack() {
    if (m_waiting) m_dueAtMs = m_clock();
}

void ReconnectBackoff::Cancel() { Succeeded(); }

int64_t ReconnectBackoff::MsUntilNextAttempt() const {
    if (!m_waiting) return -1;
    uint64_t now = m_clock();
    // Compared before subtracting, because an overdue unsigned difference would wrap.
    return now >= m_dueAtMs ? 0 : static_cast<int64_t>(m_dueAtMs - now);
}
