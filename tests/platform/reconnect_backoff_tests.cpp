// The reconnection back-off on an injected clock: a table of losses, failed
// and successful attempts and network changes, and the times at which the
// attempts fall due.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reconnect_backoff.h"

namespace {

enum class Outside { Lost, NetworkBack, Cancel };

struct OutsideEvent {
    uint64_t atMs;
    Outside what;
};

struct BackoffCase {
    const char* name;
    double random;                     // the jitter source's fixed value
    std::vector<OutsideEvent> events;  // what happens to the link, by time
    std::string outcomes;              // each attempt in turn: 'F' failed, 'S' connected
    std::vector<uint64_t> attempts;    // when the attempts fall due
};

// Runs the clock millisecond by millisecond to 60 s: the events at their
// times, and an attempt whenever one is due, with its outcome from the list.
std::vector<uint64_t> RunCase(const BackoffCase& c) {
    uint64_t now = 0;
    ReconnectBackoff backoff([&now] { return now; }, [&c] { return c.random; });
    std::vector<uint64_t> attempts;
    size_t next_event = 0;
    for (; now <= 60000; ++now) {
        for (; next_event < c.events.size() && c.events[next_event].atMs == now; ++next_event) {
            switch (c.events[next_event].what) {
                case Outside::Lost: backoff.LinkLost(); break;
                case Outside::NetworkBack: backoff.NetworkBack(); break;
                case Outside::Cancel: backoff.Cancel(); break;
            }
        }
        if (!backoff.AttemptDue()) continue;
        if (attempts.size() >= c.outcomes.size()) break;
        char outcome = c.outcomes[attempts.size()];
        attempts.push_back(now);
        if (outcome == 'S')
            backoff.Succeeded();
        else
            backoff.AttemptFailed();
    }
    return attempts;
}

const BackoffCase kCases[] = {
    {"doubles from half a second, at most 2 s apart for the first 30 s, then up to 15 s", 0.0,
     {{0, Outside::Lost}}, std::string(20, 'F'),
     {500, 1500, 3500, 5500, 7500, 9500, 11500, 13500, 15500, 17500, 19500, 21500, 23500, 25500, 27500, 29500,
      31500, 46500}},
    {"jitter shortens every wait by the same part", 0.5, {{0, Outside::Lost}}, "FFFFFF",
     // 438, 875, 1750, 1750, ... ms
     {438, 1313, 3063, 4813, 6563, 8313}},
    {"the shortest waits at the largest jitter", 0.999, {{0, Outside::Lost}}, "FFF", {376, 1127, 2628}},
    {"a success starts over at the next loss", 0.0, {{0, Outside::Lost}, {10000, Outside::Lost}}, "FFSF",
     {500, 1500, 3500, 10500}},
    {"a loss while waiting does not put the attempt off", 0.0, {{0, Outside::Lost}, {400, Outside::Lost}}, "FF",
     {500, 1500}},
    {"the network back: at once, then the doubling goes on", 0.0,
     {{0, Outside::Lost}, {2000, Outside::NetworkBack}}, "FFFF", {500, 1500, 2000, 4000}},
    {"the network back with nothing lost: no attempt", 0.0, {{1000, Outside::NetworkBack}}, "F", {}},
    {"a cancel ends the attempts", 0.0, {{0, Outside::Lost}, {1000, Outside::Cancel}}, "FFF", {500}},
    {"a bad random value counts as no jitter", 7.0, {{0, Outside::Lost}}, "F", {500}},
};

class ReconnectBackoffTable : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(ReconnectBackoffTable, AttemptsFallDueAtTheseTimes) {
    EXPECT_EQ(RunCase(GetParam()), GetParam().attempts) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Sequences, ReconnectBackoffTable, ::testing::ValuesIn(kCases));

TEST(ReconnectBackoff, SaysHowLongUntilTheNextAttempt) {
    uint64_t now = 1000;
    ReconnectBackoff backoff([&now] { return now; }, [] { return 0.0; });
    EXPECT_EQ(backoff.MsUntilNextAttempt(), -1);
    EXPECT_FALSE(backoff.Waiting());
    backoff.LinkLost();
    EXPECT_TRUE(backoff.Waiting());
    EXPECT_EQ(backoff.MsUntilNextAttempt(), 500);
    now += 200;
    EXPECT_EQ(backoff.MsUntilNextAttempt(), 300);
    now += 5000;
    EXPECT_EQ(backoff.MsUntilNextAttempt(), 0);  // overdue stays due
    backoff.AttemptFailed();
    EXPECT_EQ(backoff.Failures(), 1u);
    EXPECT_EQ(backoff.MsUntilNextAttempt(), 1000);
}

}  // namespace
