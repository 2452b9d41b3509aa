// When to try a lost connection again: about 0.5 s after the loss, then
// twice as long after each failed attempt up to 15 s, except that for the
// first 30 s after the loss no wait exceeds 2 s (a service that restarts is
// back within seconds, and the user waits for it), each wait shortened by
// a random part of up to a quarter so that clients that lost the same
// service do not all come back in the same millisecond. A success starts
// over; a network that comes back makes the next attempt due at once. No
// timers and no display: the owner asks when the next attempt is due and
// runs it. The clock and the random source are injected for the tests.
#pragma once
#include <cstdint>
#include <functional>

class ReconnectBackoff {
public:
    using Clock = std::function<uint64_t()>;  // milliseconds, monotonic
    using Random = std::function<double()>;   // uniform in [0, 1)

    static constexpr uint32_t kFirstDelayMs = 500;
    static constexpr uint32_t kMaxDelayMs = 15000;
    static constexpr uint32_t kQuickPhaseMs = 30000;     // after the loss...
    static constexpr uint32_t kQuickPhaseMaxDelayMs = 2000;  // ...no wait is longer
    static constexpr double kJitter = 0.25;  // at most this part of a wait is cut

    // Without arguments: the monotonic clock and a seeded generator.
    ReconnectBackoff();
    ReconnectBackoff(Clock clock, Random random);

    // The connection was lost (or the first attempt is about to be made):
    // the first attempt is due after the first delay. A loss while already
    // waiting changes nothing.
    void LinkLost();
    // The attempt that was due failed: the next one waits twice as long.
    void AttemptFailed();
    // Connected again: nothing is due, and the next loss starts over.
    void Succeeded();
    // The network came back while waiting: the next attempt is due now.
    void NetworkBack();
    // Stop trying (the user left, signed out, or was refused for good).
    void Cancel();

    bool Waiting() const { return m_waiting; }
    // Milliseconds until the next attempt (0: due now), or -1 when not waiting.
    int64_t MsUntilNextAttempt() const;
    bool AttemptDue() const { return MsUntilNextAttempt() == 0; }
    // Failed attempts since the loss.
    uint32_t Failures() const { return m_failures; }

private:
    uint64_t DelayForFailures(uint32_t failures, uint64_t now) const;

    Clock m_clock;
    Random m_random;
    bool m_waiting = false;
    uint32_t m_failures = 0;
    uint64_t m_dueAtMs = 0;
    uint64_t m_lostAtMs = 0;
};
