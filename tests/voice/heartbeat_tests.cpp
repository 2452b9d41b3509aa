// Heartbeats on the network thread, driven by the test clock: when they go
// out, how answers smooth the round-trip time, which answers are discarded,
// and the give-up of an answer that never comes.
#include <gtest/gtest.h>

#include <string>

#include "tests/voice/voice_test_support.h"
#include "voice/network.h"
#include "voice/network_internal.h"
#include "voice/packet.h"

namespace {

class VoiceHeartbeat : public VoiceSessionTest {
protected:
    // Moves the clock on and expects the heartbeat stamped with the new tick.
    void ExpectHeartbeatAfter(uint32_t ms) {
        FakeClock_Advance(ms);
        Datagram heartbeat;
        ASSERT_TRUE(peer.ReceiveType(MSG_HEARTBEAT, &heartbeat)) << "no heartbeat at tick " << FakeClock_Now();
        ASSERT_EQ(heartbeat.size, 17u);
        EXPECT_EQ(ReadBigEndian32(heartbeat.payload.data()), FakeClock_Now());
        EXPECT_TRUE(g_heartbeatInFlight.load());
        lastHeartbeat = heartbeat.Text();
    }
    void ExpectNoHeartbeatAfter(uint32_t ms) {
        FakeClock_Advance(ms);
        Datagram heartbeat;
        EXPECT_FALSE(peer.ReceiveType(MSG_HEARTBEAT, &heartbeat, 150)) << "heartbeat at tick " << FakeClock_Now();
    }
    // Answers after `ms`, echoing the heartbeat as the server does, and waits
    // until the network thread has taken the answer.
    void AnswerAfter(uint32_t ms) {
        FakeClock_Advance(ms);
        peer.Send(MSG_HEARTBEAT_ACK, sessionId, lastHeartbeat);
        ASSERT_TRUE(WaitFor([] { return !g_heartbeatInFlight.load(); })) << "answer not taken";
    }
    std::string lastHeartbeat;
};

TEST_F(VoiceHeartbeat, FirstHeartbeatAfterMoreThan999Ms) {
    ASSERT_TRUE(Connect());
    ExpectNoHeartbeatAfter(999);
    ExpectHeartbeatAfter(1);
    // One in flight: no other goes out, however long.
    ExpectNoHeartbeatAfter(1500);
}

TEST_F(VoiceHeartbeat, SteadyRoundTripSmoothsTowards93) {
    ASSERT_TRUE(Connect());
    const uint32_t expected[] = {65, 69, 72, 75, 78, 80, 82, 84, 86, 87, 88, 89, 90, 91, 92, 93, 93, 93};
    for (uint32_t smoothed : expected) {
        ExpectHeartbeatAfter(1000);
        AnswerAfter(100);
        EXPECT_EQ(g_smoothedRttMs.load(), smoothed);
    }
    // raw = 93 / 4 + 20 = 43; the target climbed from 30 and stops 7 below.
    EXPECT_EQ(g_targetJitterDelayMs.load(), 36u);
}

TEST_F(VoiceHeartbeat, AnAnswerWithinTheSameMillisecondCountsAsOneWhenItEchoesTheHeartbeat) {
    ASSERT_TRUE(Connect());
    ExpectHeartbeatAfter(1000);
    AnswerAfter(0);
    EXPECT_EQ(g_smoothedRttMs.load(), (1u + 7 * 60) / 8);
    ExpectHeartbeatAfter(1000);  // the answer ended the wait

    // Without the echo it cannot be told from a late answer: discarded.
    peer.Send(MSG_HEARTBEAT_ACK, sessionId);
    ASSERT_TRUE(WaitFor([] { return !g_heartbeatInFlight.load(); }));
    EXPECT_EQ(g_smoothedRttMs.load(), (1u + 7 * 60) / 8);
}

TEST_F(VoiceHeartbeat, OutstandingHeartbeatIsGivenUpAfterThreeSeconds) {
    ASSERT_TRUE(Connect());
    ExpectHeartbeatAfter(1000);
    ExpectNoHeartbeatAfter(2999);  // 2999 ms outstanding
    ExpectHeartbeatAfter(1);       // 3000 ms: given up, a new one goes out at once
    // Measurements go on from the new heartbeat.
    AnswerAfter(200);
    EXPECT_EQ(g_smoothedRttMs.load(), (200u + 7 * 60) / 8);
}

TEST_F(VoiceHeartbeat, ALateAnswerToAGivenUpHeartbeatIsNoAnswerToTheNextOne) {
    ASSERT_TRUE(Connect());
    ExpectHeartbeatAfter(1000);
    const std::string first = lastHeartbeat;
    // 5000 ms without answer: the old heartbeat was given up and a new one sent.
    ExpectHeartbeatAfter(5000);
    peer.Send(MSG_HEARTBEAT_ACK, sessionId, first);  // the late answer to the first one
    SyncWithNetworkThread();
    EXPECT_TRUE(g_heartbeatInFlight.load());
    EXPECT_EQ(g_smoothedRttMs.load(), 60u);
    AnswerAfter(100);  // the answer to the one in flight counts
    EXPECT_EQ(g_smoothedRttMs.load(), (100u + 7 * 60) / 8);
    ExpectHeartbeatAfter(1000);
}

TEST_F(VoiceHeartbeat, AnswerWithoutHeartbeatIsIgnored) {
    ASSERT_TRUE(Connect());
    FakeClock_Advance(500);
    peer.Send(MSG_HEARTBEAT_ACK, sessionId);
    SyncWithNetworkThread();
    EXPECT_EQ(g_smoothedRttMs.load(), 60u);
    ExpectHeartbeatAfter(500);  // the stray answer moved nothing
}

TEST_F(VoiceHeartbeat, TickWrapKeepsRoundTripCorrect) {
    FakeClock_Set(0xFFFFFF00u);
    ASSERT_TRUE(Connect());
    ExpectHeartbeatAfter(1000);  // crosses zero
    AnswerAfter(100);
    EXPECT_EQ(g_smoothedRttMs.load(), 65u);
}

}  // namespace
