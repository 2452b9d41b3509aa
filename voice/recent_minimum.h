// The least of the last N windows' minimums, for a delay that should come
// down only once it has been unneeded for all of them. Shared by the
// client's jitter buffer and the local service's voice server.
//
//   RecentMinimum<6> slack;
//   uint32_t least = slack.Add(windowMinimum);  // at the end of each window
//   slack.Lower(skippedMs);                     // after taking that much off the delay
#pragma once
#include <cstdint>

template <int N>
class RecentMinimum {
public:
    // Remembers the window just ended (the oldest gives way) and returns the
    // least over the remembered ones.
    uint32_t Add(uint32_t value) {
        for (int i = (m_count < N ? m_count : N - 1); i > 0; --i) m_values[i] = m_values[i - 1];
        m_values[0] = value;
        if (m_count < N) ++m_count;
        uint32_t least = m_values[0];
        for (int i = 1; i < m_count; ++i) least = m_values[i] < least ? m_values[i] : least;
        return least;
    }

    // Every remembered value as if `amount` had been taken off before its window.
    void Lower(uint32_t amount) {
        for (int i = 0; i < m_count; ++i) m_values[i] = m_values[i] > amount ? m_values[i] - amount : 0;
    }

    void Clear() { m_count = 0; }

private:
    uint32_t m_values[N] = {};
    int m_count = 0;
};
