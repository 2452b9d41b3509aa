// Adaptive jitter buffer, driven directly with chosen arrival ticks and the
// test clock (no network thread runs in these tests). Frames are real 10 ms
// PCM frames (1920 bytes) whose samples all carry the frame's tag x 256, so
// the played order can be read back from each frame's last sample (a splice
// only touches the start of a frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/voice/voice_test_support.h"
#include "voice/concealment.h"
#include "voice/network.h"
#include "voice/network_internal.h"

namespace {

constexpr int kFrameBytes = 1920;

std::vector<uint8_t> TaggedFrame(int tag, int length = kFrameBytes) {
    std::vector<uint8_t> frame(static_cast<size_t>(length));
    int16_t value = static_cast<int16_t>(tag * 256);
    for (int i = 0; i + 1 < length; i += 2) {
        frame[i] = static_cast<uint8_t>(value & 0xff);
        frame[i + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
    }
    return frame;
}

int16_t SampleAt(const std::vector<uint8_t>& frame, size_t index) {
    return static_cast<int16_t>(frame[2 * index] | (frame[2 * index + 1] << 8));
}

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
    // Frame `tag` sent at timestamp 10 x tag with sequence number tag.
    static void Queue(int tag, uint32_t arrival, int length = kFrameBytes) {
        std::vector<uint8_t> frame = TaggedFrame(tag, length);
        Network_QueueAudioPacket(frame.data(), length, 90000 + 10 * static_cast<uint32_t>(tag),
                                 static_cast<uint32_t>(tag), arrival);
    }
    static void DispatchAt(uint32_t tick) {
        FakeClock_Set(tick);
        Network_DispatchBufferedAudio();
    }
    // Tags of the frames played so far, read from each frame's last sample
    // (a fill repeats the level of what came before it, faded).
    static std::vector<int> PlayedTags() {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        std::vector<int> tags;
        for (const auto& frame : g_recorder.audio) {
            tags.push_back(static_cast<int>(std::lround(SampleAt(frame, frame.size() / 2 - 1) / 256.0)));
        }
        return tags;
    }
    // Tags of the real frames played, in order: frames whose second half
    // holds one tag's level (a spliced start is allowed). Fills fade, so
    // only the first one has a tag's level, the one it repeats.
    static std::vector<int> RealTags() {
        std::vector<int> tags;
        for (int level : PlayedLevels()) {
            if (level > 0 && level % 256 == 0 && (tags.empty() || tags.back() != level / 256)) tags.push_back(level / 256);
        }
        return tags;
    }
    // Level of each played frame: its second half's sample when constant, else -1.
    static std::vector<int> PlayedLevels() {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        std::vector<int> levels;
        for (const auto& frame : g_recorder.audio) {
            size_t samples = frame.size() / 2;
            int level = SampleAt(frame, samples - 1);
            for (size_t i = samples / 2; i < samples; ++i) {
                if (SampleAt(frame, i) != level) level = -1;
            }
            levels.push_back(level);
        }
        return levels;
    }
    // Levels of what was played between real frames `before` and `after`
    // (fills: -1 while fading, 0 once silent; the first repeats `before`).
    static std::vector<int> LevelsBetween(int before, int after) {
        std::vector<int> levels = PlayedLevels();
        auto from = std::find(levels.begin(), levels.end(), before * 256);
        auto to = std::find(from, levels.end(), after * 256);
        return from == levels.end() ? std::vector<int>{} : std::vector<int>(from + 1, to);
    }
    static size_t PlayedCount() {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        return g_recorder.audio.size();
    }
};

TEST_F(JitterBuffer, ASpurtStartsAtTheTargetAndStaleFramesAreDropped) {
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
        Queue(7, 1000);
        ASSERT_EQ(g_targetJitterDelayMs.load(), 30u);
        DispatchAt(c.dispatchTick);
        EXPECT_EQ(PlayedCount(), c.played ? 1u : 0u) << c.dispatchTick;
        EXPECT_EQ(g_audioQueueCount.load(), c.leftInQueue) << c.dispatchTick;
    }
}

// What comes out at each 10 ms turn for frames arriving as the network
// delivered them: reordered, duplicated, lost, late.
TEST_F(JitterBuffer, OneFramePerTurnInTheSendersOrder) {
    struct Arrival {
        int tag;
        uint32_t tick;
    };
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        std::vector<int> played;  // at the turns 1030, 1040, ...
        uint32_t filled, late;
    };
    const Case cases[] = {
        {"in order", {{0, 1000}, {1, 1010}, {2, 1020}, {3, 1030}}, {0, 1, 2, 3}, 0, 0},
        {"reordered", {{0, 1000}, {2, 1012}, {1, 1015}, {3, 1030}}, {0, 1, 2, 3}, 0, 0},
        {"duplicated", {{0, 1000}, {1, 1010}, {1, 1011}, {2, 1020}, {3, 1030}, {2, 1035}}, {0, 1, 2, 3}, 0, 2},
        // 2 never comes; 3 is here at its turn: the turn is filled, 3 plays in its own.
        {"lost", {{0, 1000}, {1, 1010}, {3, 1030}, {4, 1040}}, {0, 1, 1, 3, 4}, 1, 0},
        // 2 comes after 3 was played: dropped as late.
        {"late after a later one", {{0, 1000}, {1, 1010}, {3, 1030}, {2, 1065}, {4, 1070}}, {0, 1, 1, 3, 4}, 1, 1},
        // 2 comes after its turn but before 3: waited for, the delay grows by a turn.
        {"late but first", {{0, 1000}, {1, 1010}, {2, 1055}, {3, 1058}}, {0, 1, 1, 2, 3}, 1, 0},
    };
    for (const Case& c : cases) {
        g_recorder.Clear();
        Network_ResetAdaptiveJitterState();
        size_t next = 0;
        for (uint32_t tick = 1000; tick <= 1030 + 10 * static_cast<uint32_t>(c.played.size() - 1); ++tick) {
            while (next < c.arrivals.size() && c.arrivals[next].tick == tick) Queue(c.arrivals[next++].tag, tick);
            DispatchAt(tick);
        }
        while (next < c.arrivals.size()) Queue(c.arrivals[next++].tag, c.arrivals.back().tick);
        EXPECT_EQ(PlayedTags(), c.played) << c.what;
        EXPECT_EQ(g_audioTurnsFilled.load(), c.filled) << c.what;
        EXPECT_EQ(g_audioFramesLate.load(), c.late) << c.what;
    }
}

// A link that holds (Wi-Fi retries, power save) delivers nothing for 200 ms,
// then the 20 frames it held at once, out of order; frames then come every
// 10 ms again, and later the link holds for 130 ms more.
TEST_F(JitterBuffer, AHoldThenABurstIsPlayedInOrderAndItsDelayBridgesTheNextHold) {
    // Frame k is sent at 10 k ms; it arrives 1000 + 10 k, except those the holds keep.
    const std::vector<int> burst = {12, 10, 11, 15, 13, 14, 18, 16, 17, 21, 19, 20, 24, 22, 23, 27, 25, 26, 29, 28};
    constexpr int kLast = 90;
    constexpr uint32_t kBurstTick = 1300;                       // end of the first hold
    constexpr uint32_t kSecondHold = 1600, kSecondEnd = 1730;  // frames 60..72 held
    std::vector<std::vector<int>> arrivals(2200);
    for (int k = 1; k < 10; ++k) arrivals[1000 + 10 * k].push_back(k);
    for (int k : burst) arrivals[kBurstTick].push_back(k);
    for (int k = 30; k <= kLast; ++k) {
        uint32_t sent = 1000 + 10 * static_cast<uint32_t>(k);
        arrivals[sent >= kSecondHold && sent < kSecondEnd ? kSecondEnd : sent].push_back(k);
    }
    uint32_t jitterAfterBurst = 0, fillsOfTheHold = 0, fillsAtTheEnd = 0;
    for (uint32_t tick = 1000; tick < arrivals.size(); ++tick) {
        for (int k : arrivals[tick]) Queue(k, tick);
        if (tick == kBurstTick) jitterAfterBurst = g_jitterEstimateMs.load();
        DispatchAt(tick);
        std::vector<int> real = RealTags();
        if (!real.empty() && real.back() == 13 && fillsOfTheHold == 0) fillsOfTheHold = g_audioTurnsFilled.load();
        if (!real.empty() && real.back() == kLast && fillsAtTheEnd == 0) fillsAtTheEnd = g_audioTurnsFilled.load();
    }

    // The burst's order is undone; what the stale rule gave up is all that is missing.
    std::vector<int> real = RealTags();
    EXPECT_TRUE(std::is_sorted(real.begin(), real.end()) && std::adjacent_find(real.begin(), real.end()) == real.end());
    EXPECT_EQ(real.size() + g_audioFramesStale.load(), static_cast<size_t>(kLast));
    EXPECT_EQ(g_audioFramesLate.load(), 0u);
    for (int k : {9, 13, 14, 59, 60, 72, kLast}) EXPECT_NE(std::find(real.begin(), real.end(), k), real.end()) << k;
    // The burst's oldest three, whose turns were filled already, give way:
    // played, they would have kept the newest waiting beyond target + 120 ms.
    for (int k : {10, 11, 12}) EXPECT_EQ(std::find(real.begin(), real.end(), k), real.end()) << k;

    // The hold's gap (200 ms less the 30 ms delay): the fill keeps sound for
    // its first 100 ms, fading after the first 10, then turns silent.
    std::vector<int> gap = LevelsBetween(9, 13);
    ASSERT_EQ(gap.size(), 17u);
    EXPECT_EQ(gap[0], 9 * 256);
    for (size_t i = 0; i < gap.size(); ++i) EXPECT_EQ(gap[i] != 0, i < 10) << i;

    // Played on from the burst, the delay sits at the stale limit and falls
    // with the target: frames given up there are skipped, not waited for, and
    // the second hold is bridged. Not one turn is filled after the burst.
    EXPECT_EQ(fillsOfTheHold, 17u);
    EXPECT_EQ(fillsAtTheEnd, fillsOfTheHold);

    // The burst counts as jitter: its first frame (12) came 210 ms after
    // frame 9 for 30 ms of sending, a deviation of 180 (11.25 ms from 0);
    // then the reordered frames deviate by 0, 10 and 30 by turns. The
    // estimate ends at 14.06 ms.
    EXPECT_EQ(jitterAfterBurst, 14u);
}

// A link that holds now and then, frames every 10 ms otherwise: the delay a
// hold left is kept while holds recur, lulls of several seconds between them
// included, and given back once the link has been calm for half a minute.
TEST_F(JitterBuffer, TheDelayOfRecentHoldsIsKeptThroughALullAndGivenBackAfterALongCalm) {
    struct Hold {
        uint32_t from, to;  // frames sent in [from, to) arrive at `to`
    };
    struct Case {
        const char* what;
        std::vector<Hold> holds;
        uint32_t fillsAfterFirstHold;
        uint32_t skipped;  // frames skipped to bring the delay down
        std::vector<std::pair<uint32_t, int>> queuedAtLeast, queuedAtMost;  // (tick, frames)
    };
    const Case cases[] = {
        {"holds every 2 s, a lull of 9 s",
         {{2000, 2120}, {4000, 4100}, {6000, 6080}, {8000, 8120}, {10000, 10100}, {19000, 19110}, {21000, 21100}},
         0,
         0,
         {{18900, 10}},
         {}},
        // The hold left about 80 ms beyond the target: skipped at once, after the sixth window.
        {"one hold, then a calm link", {{2000, 2120}}, 0, 8, {{30000, 10}}, {{40000, 5}}},
    };
    for (const Case& c : cases) {
        g_recorder.Clear();
        Network_ResetAdaptiveJitterState();
        auto arrival = [&](uint32_t sent) {
            for (const Hold& hold : c.holds) {
                if (sent >= hold.from && sent < hold.to) return hold.to;
            }
            return sent;
        };
        int next = 0;
        uint32_t fillsAtFirstHoldEnd = 0;
        for (uint32_t tick = 1000; tick <= 45000; ++tick) {
            while (arrival(1000 + 10 * static_cast<uint32_t>(next)) <= tick) Queue(next++, tick);
            DispatchAt(tick);
            if (tick == c.holds.front().to + 10) fillsAtFirstHoldEnd = g_audioTurnsFilled.load();
            for (const auto& [at, frames] : c.queuedAtLeast) {
                if (tick == at) {
                    EXPECT_GE(g_audioQueueCount.load(), frames) << c.what << " at " << at;
                }
            }
            for (const auto& [at, frames] : c.queuedAtMost) {
                if (tick == at) {
                    EXPECT_LE(g_audioQueueCount.load(), frames) << c.what << " at " << at;
                }
            }
        }
        EXPECT_GT(fillsAtFirstHoldEnd, 0u) << c.what;
        EXPECT_EQ(g_audioTurnsFilled.load() - fillsAtFirstHoldEnd, c.fillsAfterFirstHold) << c.what;
        EXPECT_EQ(g_audioFramesStale.load(), c.skipped) << c.what;
    }
}

TEST_F(JitterBuffer, AFillFadesToSilenceAndTheSpurtEndsWhenNothingComes) {
    Queue(1, 1000);
    Queue(2, 1000);
    for (uint32_t tick = 1000; tick <= 1500; ++tick) DispatchAt(tick);
    std::vector<std::vector<uint8_t>> played;
    {
        std::lock_guard<std::mutex> lock(g_recorder.mutex);
        played = g_recorder.audio;
    }
    // 2 real frames, then kSpurtEndTurns filled turns, then nothing.
    ASSERT_EQ(played.size(), 2u + 25u);
    auto level = [&](size_t frame) { return std::abs(SampleAt(played[frame], played[frame].size() / 2 - 1)); };
    EXPECT_EQ(level(2), 512);  // the first fill keeps the level
    for (size_t i = 3; i < 2 + kConcealSoundFrames; ++i) EXPECT_LT(level(i), level(i - 1)) << i;
    for (size_t i = 2 + kConcealSoundFrames; i < played.size(); ++i) EXPECT_EQ(level(i), 0) << i;
    // A new frame starts a new spurt: it waits the target again.
    g_recorder.Clear();
    Queue(60, 2000);
    DispatchAt(2000 + g_targetJitterDelayMs.load() - 1);
    EXPECT_EQ(PlayedCount(), 0u);
    DispatchAt(2000 + g_targetJitterDelayMs.load());
    EXPECT_EQ(PlayedTags(), std::vector<int>({60}));
}

// Forty frames at once: the oldest give way until the newest would be played
// within target + 120 ms (the stale limit) and at most 32 are queued.
TEST_F(JitterBuffer, ABurstKeepsTheNewestFramesThatTheStaleLimitAndThe32FrameCapAllow) {
    struct Case {
        const char* what;
        int frameBytes;
        int kept;
    };
    const Case cases[] = {
        // The burst's spacing raised the target to 46 ms: 160 ms ahead of the newest.
        {"10 ms frames: the stale limit", kFrameBytes, 17},
        {"2.5 ms frames: the cap", kFrameBytes / 4, 32},
    };
    for (const Case& c : cases) {
        g_recorder.Clear();
        Network_ResetAdaptiveJitterState();
        for (int i = 0; i < 40; ++i) Queue(i, 5000, c.frameBytes);
        EXPECT_EQ(g_audioQueueCount.load(), c.kept) << c.what;
        EXPECT_EQ(g_audioFramesStale.load(), 40u - c.kept) << c.what;
        DispatchAt(5000 + g_targetJitterDelayMs.load());
        EXPECT_EQ(PlayedTags().front(), 40 - c.kept) << c.what;
    }
}

TEST_F(JitterBuffer, TheNextTurnIsTheNetworkThreadsWait) {
    EXPECT_EQ(Network_MsUntilNextAudioTurn(), -1);  // nothing to do
    FakeClock_Set(1000);
    Queue(0, 1000);
    EXPECT_EQ(Network_MsUntilNextAudioTurn(), 30);  // the spurt's first frame is due at the target
    DispatchAt(1030);
    FakeClock_Set(1034);
    EXPECT_EQ(Network_MsUntilNextAudioTurn(), 6);  // the next turn, one frame later
    FakeClock_Set(1045);
    EXPECT_EQ(Network_MsUntilNextAudioTurn(), 0);  // overdue
}

TEST_F(JitterBuffer, TargetFollowsRoundTripAndJitterWithinBounds) {
    struct Case {
        uint32_t rtt;
        uint32_t firstStep;  // from the initial 30
        uint32_t settled;
    };
    const Case cases[] = {
        {60, 30, 30},    // raw 35: the initial target does not move
        {200, 35, 63},   // raw 70: stops 7 below
        {0, 28, 20},     // raw 20: falls all the way
        {800, 41, 113},  // raw 220 clamped to 120; rises while 8 or more below
    };
    for (const Case& c : cases) {
        Network_ResetAdaptiveJitterState();
        g_smoothedRttMs.store(c.rtt);
        Network_UpdateAdaptiveJitterTarget();
        EXPECT_EQ(g_targetJitterDelayMs.load(), c.firstStep) << c.rtt;
        for (int i = 0; i < 100; ++i) {
            Network_UpdateAdaptiveJitterTarget();
            ASSERT_GE(g_targetJitterDelayMs.load(), 20u);
            ASSERT_LE(g_targetJitterDelayMs.load(), 120u);
        }
        EXPECT_EQ(g_targetJitterDelayMs.load(), c.settled) << c.rtt;
    }
}

TEST_F(JitterBuffer, JitterEstimateKeepsFractionsAndFollowsASteadyDeviation) {
    struct Step {
        uint32_t timestamp, arrival;
        uint32_t jitter;
    };
    const Step steps[] = {
        {90000, 1000, 0},  // first frame after a reset: nothing to compare with
        {90010, 1010, 0},  // even spacing
        {90030, 1060, 2},  // 50 ms gap for 20 ms sent: 30 / 16 = 1.9 ms
        {90000, 1070, 2},  // sent "earlier": send gap 0, deviation 10 -> (10 + 15 x 1.9) / 16 = 2.4
        {90010, 1070, 3},  // arrived with the previous one: deviation 10 -> 2.9
    };
    uint32_t sequence = 0;
    for (const Step& step : steps) {
        std::vector<uint8_t> frame = TaggedFrame(0);
        Network_QueueAudioPacket(frame.data(), kFrameBytes, step.timestamp, sequence++, step.arrival);
        EXPECT_EQ(g_jitterEstimateMs.load(), step.jitter) << step.timestamp << "@" << step.arrival;
    }

    // Frames sent every 10 ms arriving 1 and 19 ms apart by turns: every
    // deviation is 9 ms, and the estimate reads about 9 (whole milliseconds
    // truncated at each step would have stayed at 0).
    Network_ResetAdaptiveJitterState();
    uint32_t arrival = 5000;
    for (uint32_t i = 0; i < 200; ++i) {
        arrival += i % 2 ? 19 : 1;
        std::vector<uint8_t> frame = TaggedFrame(0);
        Network_QueueAudioPacket(frame.data(), kFrameBytes, 90000 + 10 * i, i, arrival);
    }
    EXPECT_NEAR(g_jitterEstimateMs.load(), 9u, 1u);
    // (rtt 60) / 4 + (9 + 10) x 2 = 53: the target rose with it.
    EXPECT_GE(g_targetJitterDelayMs.load(), 45u);

    // A reset forgets the previous frame: the next one is a first frame again.
    Network_ResetAdaptiveJitterState();
    Queue(0, 99999);
    EXPECT_EQ(g_jitterEstimateMs.load(), 0u);
}

TEST_F(JitterBuffer, WithoutAudioCallbackTheQueueIsEmptiedAtDispatch) {
    Network_SetAudioCallback(nullptr);
    for (int i = 0; i < 3; ++i) Queue(i, 1000);
    EXPECT_EQ(g_audioQueueCount.load(), 3);
    DispatchAt(1000);
    EXPECT_EQ(g_audioQueueCount.load(), 0);
    Recorder_RegisterAll();
    DispatchAt(1100);
    EXPECT_EQ(PlayedCount(), 0u);
}

TEST_F(JitterBuffer, EmptyFramesAreIgnoredAndLongOnesCut) {
    const uint8_t byte = 1;
    Network_QueueAudioPacket(nullptr, 10, 5, 0, 1000);
    Network_QueueAudioPacket(&byte, 0, 5, 1, 1000);
    Network_QueueAudioPacket(&byte, -3, 5, 2, 1000);
    EXPECT_EQ(g_audioQueueCount.load(), 0);
    std::vector<uint8_t> longFrame = TaggedFrame(9, 70000);
    Network_QueueAudioPacket(longFrame.data(), 70000, 50000, 3, 2000);  // also the first frame
    EXPECT_EQ(g_jitterEstimateMs.load(), 0u);
    DispatchAt(2000 + g_targetJitterDelayMs.load());
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    ASSERT_EQ(g_recorder.audio.size(), 1u);
    EXPECT_EQ(g_recorder.audio[0].size(), 65523u);
}

TEST_F(JitterBuffer, AgeIsCorrectAcrossTheTickWrap) {
    Queue(4, 0xFFFFFFF0u);
    DispatchAt(0x0000000Du);  // age 29
    EXPECT_EQ(PlayedCount(), 0u);
    DispatchAt(0x0000000Eu);  // age 30
    EXPECT_EQ(PlayedTags(), std::vector<int>({4}));
}

/* --- Concealment on its own --- */

// A 440 Hz tone in 10 ms frames, from `start` sample frames on.
std::vector<uint8_t> ToneFrame(long start) {
    std::vector<uint8_t> frame(kFrameBytes);
    for (int i = 0; i < kFrameBytes / 4; ++i) {
        double value = 0.4 * std::sin(2 * M_PI * 440.0 * static_cast<double>(start + i) / 48000.0);
        int16_t sample = static_cast<int16_t>(std::lround(value * 32767));
        for (int c = 0; c < 2; ++c) {
            frame[4 * i + 2 * c] = static_cast<uint8_t>(sample & 0xff);
            frame[4 * i + 2 * c + 1] = static_cast<uint8_t>((sample >> 8) & 0xff);
        }
    }
    return frame;
}

// Largest step between neighbouring left samples, across frame boundaries too.
int LargestStep(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<int> left;
    for (const auto& frame : frames) {
        for (size_t i = 0; i + 3 < frame.size(); i += 4) left.push_back(SampleAt(frame, i / 2));
    }
    int largest = 0;
    for (size_t i = 1; i < left.size(); ++i) largest = std::max(largest, std::abs(left[i] - left[i - 1]));
    return largest;
}

TEST(Concealment, AToneGoesOnWithoutAJumpThroughAFillAndBackIntoTheRealFrame) {
    // The tone itself moves at most 0.4 x 2 pi x 440 / 48000 of full scale
    // per sample (about 755); a jump or a phase break is far more.
    const int toneStep = LargestStep({ToneFrame(0), ToneFrame(480)});
    for (int lost : {1, 2}) {
        Concealment_Reset();
        std::vector<std::vector<uint8_t>> played;
        long position = 0;
        for (int i = 0; i < 3; ++i, position += 480) {
            played.push_back(ToneFrame(position));
            Concealment_Remember(played.back().data(), kFrameBytes);
        }
        for (int i = 0; i < lost; ++i, position += 480) {
            std::vector<uint8_t> fill(kFrameBytes);
            Concealment_Fill(fill.data(), kFrameBytes);
            played.push_back(fill);
        }
        ASSERT_TRUE(Concealment_SplicePending());
        std::vector<uint8_t> next = ToneFrame(position);
        std::vector<uint8_t> spliced(kFrameBytes + kConcealMaxGrowthBytes);
        int length = Concealment_Splice(next.data(), kFrameBytes, spliced.data());
        EXPECT_NEAR(length, kFrameBytes, kConcealMaxGrowthBytes);
        spliced.resize(static_cast<size_t>(length));
        played.push_back(spliced);
        EXPECT_FALSE(Concealment_SplicePending());
        EXPECT_LE(LargestStep(played), toneStep * 12 / 10) << lost << " lost";
    }
}

TEST(Concealment, SilenceFillsSilenceAndAShortFrameIsNotSpliced) {
    Concealment_Reset();
    std::vector<uint8_t> fill(kFrameBytes, 0x55);
    Concealment_Fill(fill.data(), kFrameBytes);  // nothing played yet
    EXPECT_EQ(fill, std::vector<uint8_t>(kFrameBytes, 0));
    std::vector<uint8_t> tiny = TaggedFrame(3, 40);
    std::vector<uint8_t> out(40 + kConcealMaxGrowthBytes);
    EXPECT_EQ(Concealment_Splice(tiny.data(), 40, out.data()), 40);
    out.resize(40);
    EXPECT_EQ(out, tiny);
}

}  // namespace
