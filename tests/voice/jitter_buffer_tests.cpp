// Adaptive jitter buffer, driven directly with chosen arrival ticks and the
// test clock (no network thread runs in these tests).
#include <gtest/gtest.h>

#include <vector>

#include "tests/voice/voice_test_support.h"
#include "voice/network.h"
#include "voice/network_internal.h"

namespace {

class JitterBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorder.Clear();
        Recorder_RegisterAll();
        FakeClock_Install(0);
        Network_ResetAdaptiveJitterState();
    }
    void TearDown() override {
        Network_ResetAdaptiveJitterState();
        Recorder_UnregisterAll();
        FakeClock_Uninstall();
    }
    static void Queue(uint8_t tag, uint32_t timestamp, uint32_t arrival, int length = 1) {
        std::vector<uint8_t> frame(static_cast<size_t>(length), tag);
        Network_QueueAudioPacket(frame.data(), length, timestamp, arrival);
    }
    static void DispatchAt(uint32_t tick) {
        FakeClock_Set(tick);
        Network_DispatchBufferedAudio();
    }
    static std::vector<uint8_t> PlayedTags() {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        std::vector<uint8_t> tags;
        for (const auto& frame : g_recorder.audio) tags.push_back(frame.at(0));
        return tags;
    }
};

TEST_F(JitterBuffer, ReleasesAtTargetAndDropsStaleFrames) {
    struct Case {
        uint32_t dispatchTick;
        bool played;
        int leftInQueue;
    };
    const Case cases[] = {
        {1029, false, 1},  // age 29 < target 30: not due
        {1030, true, 0},   // exactly the target
        {1150, true, 0},   // target + 120: still played
        {1151, false, 0},  // older than that: dropped unplayed
    };
    for (const Case& c : cases) {
        g_recorder.Clear();
        Network_ResetAdaptiveJitterState();
        Queue(7, 500, 1000);
        ASSERT_EQ(g_targetJitterDelayMs.load(), 30u);
        DispatchAt(c.dispatchTick);
        EXPECT_EQ(PlayedTags().size(), c.played ? 1u : 0u) << c.dispatchTick;
        EXPECT_EQ(g_audioQueueCount.load(), c.leftInQueue) << c.dispatchTick;
    }
}

TEST_F(JitterBuffer, ReleaseStopsAtTheFirstFrameNotDue) {
    Queue(1, 100, 1000);
    Queue(2, 110, 1020);
    Queue(3, 120, 1021);
    uint32_t target = g_targetJitterDelayMs.load();
    DispatchAt(1020 + target - 1);
    EXPECT_EQ(PlayedTags(), std::vector<uint8_t>({1}));
    DispatchAt(1021 + target);
    EXPECT_EQ(PlayedTags(), std::vector<uint8_t>({1, 2, 3}));
}

TEST_F(JitterBuffer, FortyQueuedFramesKeepTheNewest32) {
    for (int i = 0; i < 40; ++i) Queue(static_cast<uint8_t>(i), 1000 + i, 5000);
    EXPECT_EQ(g_audioQueueCount.load(), 32);
    DispatchAt(5000 + g_targetJitterDelayMs.load());
    std::vector<uint8_t> expected;
    for (int i = 8; i < 40; ++i) expected.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(PlayedTags(), expected);
    EXPECT_EQ(g_audioQueueCount.load(), 0);
}

TEST_F(JitterBuffer, RingWrapsAroundItsSlotsInOrder) {
    std::vector<uint8_t> expected;
    for (int i = 0; i < 300; ++i) {
        uint32_t arrival = 1000 + 10 * static_cast<uint32_t>(i);
        Queue(static_cast<uint8_t>(i), arrival, arrival, 100 + i);
        DispatchAt(arrival + g_targetJitterDelayMs.load());
        expected.push_back(static_cast<uint8_t>(i));
    }
    EXPECT_EQ(PlayedTags(), expected);
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(g_recorder.audio[i].size(), static_cast<size_t>(100 + i)) << i;
}

TEST_F(JitterBuffer, TargetFollowsRoundTripAndJitterWithinBounds) {
    struct Case {
        uint32_t rtt, jitter;
        uint32_t firstStep;  // from the initial 30
        uint32_t settled;
    };
    const Case cases[] = {
        {800, 60, 41, 113},  // raw 340 clamped to 120; rises while 8 or more below
        {60, 0, 30, 30},     // raw 35: the initial target does not move
        {200, 0, 35, 63},    // raw 70: stops 7 below
        {0, 0, 28, 20},      // raw 20: falls all the way
        {0, 200, 41, 113},
    };
    for (const Case& c : cases) {
        Network_ResetAdaptiveJitterState();
        g_smoothedRttMs.store(c.rtt);
        g_jitterEstimateMs.store(c.jitter);
        Network_UpdateAdaptiveJitterTarget();
        EXPECT_EQ(g_targetJitterDelayMs.load(), c.firstStep) << c.rtt << "/" << c.jitter;
        for (int i = 0; i < 100; ++i) {
            Network_UpdateAdaptiveJitterTarget();
            ASSERT_GE(g_targetJitterDelayMs.load(), 20u);
            ASSERT_LE(g_targetJitterDelayMs.load(), 120u);
        }
        EXPECT_EQ(g_targetJitterDelayMs.load(), c.settled) << c.rtt << "/" << c.jitter;
    }
}

TEST_F(JitterBuffer, JitterEstimateFromArrivalAgainstSendSpacing) {
    struct Step {
        uint32_t timestamp, arrival;
        uint32_t jitter;
    };
    const Step steps[] = {
        {90000, 1000, 0},  // first frame after a reset: nothing to compare with
        {90010, 1010, 0},  // even spacing
        {90020, 1020, 0},
        {90030, 1060, 1},  // 40 ms gap for 10 ms sent: (30 + 0) / 16
        {90000, 1070, 1},  // sent "earlier": send gap 0, deviation 10 -> (10 + 15) / 16
        {90010, 1070, 1},  // arrived with the previous one: deviation 10
        {90030, 1071, 2},  // deviation |1 - 20| = 19 -> (19 + 15) / 16
    };
    for (const Step& step : steps) {
        Queue(0, step.timestamp, step.arrival);
        EXPECT_EQ(g_jitterEstimateMs.load(), step.jitter) << step.timestamp << "@" << step.arrival;
    }
    // A reset forgets the previous frame: the next one is a first frame again.
    Network_ResetAdaptiveJitterState();
    Queue(0, 5, 99999);
    EXPECT_EQ(g_jitterEstimateMs.load(), 0u);
}

TEST_F(JitterBuffer, WithoutAudioCallbackTheQueueIsEmptiedAtDispatch) {
    Network_SetAudioCallback(nullptr);
    for (uint8_t i = 0; i < 3; ++i) Queue(i, 10 + i, 1000);
    EXPECT_EQ(g_audioQueueCount.load(), 3);
    DispatchAt(1000);
    EXPECT_EQ(g_audioQueueCount.load(), 0);
    Recorder_RegisterAll();
    DispatchAt(1100);
    EXPECT_TRUE(PlayedTags().empty());
}

TEST_F(JitterBuffer, EmptyFramesAreIgnoredAndLongOnesCut) {
    const uint8_t byte = 1;
    Network_QueueAudioPacket(nullptr, 10, 5, 1000);
    Network_QueueAudioPacket(&byte, 0, 5, 1000);
    Network_QueueAudioPacket(&byte, -3, 5, 1000);
    EXPECT_EQ(g_audioQueueCount.load(), 0);
    Queue(9, 50000, 2000, 70000);  // also the first frame: ignored ones did not count
    EXPECT_EQ(g_jitterEstimateMs.load(), 0u);
    DispatchAt(2000 + g_targetJitterDelayMs.load());
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    ASSERT_EQ(g_recorder.audio.size(), 1u);
    EXPECT_EQ(g_recorder.audio[0].size(), 65523u);
}

TEST_F(JitterBuffer, AgeIsCorrectAcrossTheTickWrap) {
    Queue(4, 1, 0xFFFFFFF0u);
    DispatchAt(0x0000000Du);  // age 29
    EXPECT_TRUE(PlayedTags().empty());
    DispatchAt(0x0000000Eu);  // age 30
    EXPECT_EQ(PlayedTags(), std::vector<uint8_t>({4}));
}

}  // namespace
