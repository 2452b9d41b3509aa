// The voice server's mix: sums and clamps per listener, no self-hearing, frame
// decoding of odd payloads, and over UDP one mixed frame per tick to a listener
// of two talkers. Also the join request reader and the JSON writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tick.h"
#include "server/voice/voice_json.h"
#include "server/voice/voice_mixer.h"
#include "server/voice/voice_server.h"
#include "voice/packet.h"
#include "voice_test_client.h"

namespace {

constexpr int16_t kNone = 0x7EEE;  // marks a member that sends no frame this tick

std::vector<int16_t> Frame(int16_t value) { return std::vector<int16_t>(kVoiceFrameSamples, value); }

/* --- Mixing --- */

TEST(VoiceMixerTest, EachListenerHearsTheClampedSumOfTheOthers) {
    struct Case {
        const char* name;
        std::vector<int16_t> sent;  // per member: its constant frame, or kNone
        std::vector<int> heard;     // per member: the constant it hears, or kNothing
    };
    constexpr int kNothing = -100000;
    const Case cases[] = {
        {"nobody talks", {kNone, kNone, kNone}, {kNothing, kNothing, kNothing}},
        {"a lone talker hears nobody", {100, kNone, kNone}, {kNothing, 100, 100}},
        {"two talkers and a listener", {1000, -3000, kNone}, {-3000, 1000, -2000}},
        {"clamped up", {30000, 20000, kNone}, {20000, 30000, 32767}},
        {"clamped down", {-30000, -20000, -1}, {-20001, -30001, -32768}},
        {"the sum never wraps", {32767, 32767, 32767, 32767}, {32767, 32767, 32767, 32767}},
        {"a single member", {500}, {kNothing}},
    };
    VoiceRoomMix mix;
    for (const Case& c : cases) {
        std::vector<std::vector<int16_t>> frames;
        std::vector<const int16_t*> pointers;
        for (int16_t value : c.sent) frames.push_back(Frame(value));
        for (size_t m = 0; m < c.sent.size(); ++m)
            pointers.push_back(c.sent[m] == kNone ? nullptr : frames[m].data());
        const int audible = VoiceMixer_MixRoom(pointers.data(), static_cast<int>(pointers.size()), &mix);
        ASSERT_EQ(mix.output.size(), c.sent.size()) << c.name;
        int expectedAudible = 0;
        for (size_t m = 0; m < c.heard.size(); ++m) {
            if (c.heard[m] == kNothing) {
                EXPECT_EQ(mix.output[m], nullptr) << c.name << " member " << m;
                continue;
            }
            ++expectedAudible;
            ASSERT_NE(mix.output[m], nullptr) << c.name << " member " << m;
            EXPECT_TRUE(std::all_of(mix.output[m], mix.output[m] + kVoiceFrameSamples,
                                    [&](int16_t s) { return s == c.heard[m]; }))
                << c.name << " member " << m << " hears " << mix.output[m][0];
        }
        EXPECT_EQ(audible, expectedAudible) << c.name;
    }
}

TEST(VoiceMixerTest, SamplesAreMixedOneByOne) {
    std::vector<int16_t> rising(kVoiceFrameSamples), falling(kVoiceFrameSamples);
    for (int i = 0; i < kVoiceFrameSamples; ++i) {
        rising[i] = static_cast<int16_t>(i * 30);
        falling[i] = static_cast<int16_t>(-i * 10);
    }
    const int16_t* frames[] = {rising.data(), falling.data(), nullptr};
    VoiceRoomMix mix;
    ASSERT_EQ(VoiceMixer_MixRoom(frames, 3, &mix), 3);
    for (int i = 0; i < kVoiceFrameSamples; ++i) {
        ASSERT_EQ(mix.output[2][i], std::min(i * 20, 32767)) << i;
        ASSERT_EQ(mix.output[0][i], falling[i]) << i;
        ASSERT_EQ(mix.output[1][i], rising[i]) << i;
    }
}

TEST(VoiceMixerTest, PayloadsAreTakenAsFarAsTheyHoldWholeSamples) {
    struct Case {
        int bytes;
        int samples;
    };
    const Case cases[] = {{1920, 960}, {1921, 960}, {3840, 960}, {101, 50}, {2, 1}, {1, 0}, {0, 0}};
    std::vector<uint8_t> payload(3840);
    for (size_t i = 0; i < payload.size(); i += 2) {
        payload[i] = 0x34;      // little-endian 0x1234
        payload[i + 1] = 0x12;
    }
    for (const Case& c : cases) {
        std::vector<int16_t> frame(kVoiceFrameSamples, -1);
        EXPECT_EQ(VoiceMixer_DecodeFrame(payload.data(), c.bytes, frame.data()), c.samples) << c.bytes;
        for (int i = 0; i < kVoiceFrameSamples; ++i)
            ASSERT_EQ(frame[i], i < c.samples ? 0x1234 : 0) << c.bytes << " sample " << i;
    }
    std::vector<int16_t> frame = Frame(-2);  // 0xFFFE
    std::vector<uint8_t> bytes(kVoiceFrameBytes);
    VoiceMixer_EncodeFrame(frame.data(), bytes.data());
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[1], 0xFF);
}

/* --- Waiting frames --- */

std::vector<uint8_t> Payload(int16_t value) {
    std::vector<uint8_t> bytes(kVoiceFrameBytes);
    const std::vector<int16_t> frame = Frame(value);
    VoiceMixer_EncodeFrame(frame.data(), bytes.data());
    return bytes;
}

// The frame's samples carry its sequence number, so the tests see which went
// out. Times are milliseconds; a tick is 10.
// The talker stamps frame n at 10 n ms.
void Push(VoiceFrameQueue* queue, uint32_t sequence, uint32_t nowMs = 0) {
    const std::vector<uint8_t> bytes = Payload(static_cast<int16_t>(sequence));
    queue->Push(sequence, 10 * sequence, bytes.data(), static_cast<int>(bytes.size()), nowMs);
}

int TakeValue(VoiceFrameQueue* queue, uint32_t nowMs = 0) {
    const int16_t* frame = queue->Take(nowMs);
    return frame ? frame[0] : -1;
}

std::vector<int> TakeAll(VoiceFrameQueue* queue) {
    std::vector<int> taken;
    for (int value; (value = TakeValue(queue)) >= 0;) taken.push_back(value);
    return taken;
}

TEST(VoiceFrameQueueTest, FramesLeaveInTheTalkersOrderLateAndRepeatedOnesAreDropped) {
    VoiceFrameQueue queue;
    EXPECT_EQ(TakeValue(&queue), -1);
    for (uint32_t sequence : {3, 1, 2, 2, 4}) Push(&queue, sequence);  // reordered and duplicated
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(TakeAll(&queue), (std::vector<int>{1, 2, 3, 4}));
    Push(&queue, 2);  // arrives after a later one went out: late
    EXPECT_EQ(TakeValue(&queue), -1);
    EXPECT_EQ(queue.Dropped(), 2u);
    Push(&queue, 6);
    queue.Clear();
    EXPECT_EQ(TakeValue(&queue), -1);
}

// A missing frame is waited for as long as frames lately came after their
// successors (and a tick), then it counts as lost.
TEST(VoiceFrameQueueTest, AMissingFrameIsWaitedForAsLongAsReorderingHasLastedThenSkipped) {
    VoiceFrameQueue queue;
    Push(&queue, 0, 0);
    EXPECT_EQ(TakeValue(&queue, 0), 0);
    Push(&queue, 2, 10);
    EXPECT_EQ(TakeValue(&queue, 10), 2) << "no reordering seen yet: the gap is not waited for";
    Push(&queue, 1, 40);  // 30 ms after its successor: late, and the wait becomes 40 ms
    EXPECT_EQ(queue.Dropped(), 1u);
    Push(&queue, 3, 50);
    EXPECT_EQ(TakeValue(&queue, 50), 3);
    Push(&queue, 5, 70);  // 4 never comes
    for (uint32_t now = 70; now < 110; now += 10) EXPECT_EQ(TakeValue(&queue, now), -1) << now;
    EXPECT_EQ(TakeValue(&queue, 110), 5);
    Push(&queue, 7, 120);
    EXPECT_EQ(TakeValue(&queue, 120), -1);
    Push(&queue, 6, 125);  // overtaken by 5 ms: within the wait, in its place
    EXPECT_EQ(TakeValue(&queue, 130), 6);
    EXPECT_EQ(TakeValue(&queue, 140), 7);
    EXPECT_EQ(queue.Dropped(), 1u);
}

TEST(VoiceFrameQueueTest, ABurstAfterAHoldIsAbsorbedUpToTheCapacity) {
    // The network held 200 ms of frames and hands them over at once.
    VoiceFrameQueue queue;
    for (uint32_t sequence = 0; sequence < 20; ++sequence) Push(&queue, sequence);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(TakeAll(&queue), expected);
    EXPECT_EQ(queue.Dropped(), 0u);

    // Beyond the window the oldest give way.
    const uint32_t burst = VoiceFrameQueue::kCapacity + 5;
    for (uint32_t sequence = 100; sequence < 100 + burst; ++sequence) Push(&queue, sequence);
    EXPECT_EQ(queue.Count(), VoiceFrameQueue::kCapacity);
    EXPECT_EQ(TakeValue(&queue), 105);
    EXPECT_EQ(queue.Dropped(), 5u);
}

struct Hold {
    uint32_t from, to;
};

// What the mixer takes at each tick from a talker that sends a frame every
// 10 ms through a link that holds: the frame's sequence and its delay (taken
// less sent), or -1 for both when the tick takes none.
struct Tick {
    int sequence, delayMs;
};

std::vector<Tick> TakenThroughHolds(const std::vector<Hold>& holds, uint32_t durationMs) {
    auto arrival = [&](uint32_t sent) {
        for (const Hold& hold : holds) {
            if (sent >= hold.from && sent < hold.to) return hold.to;
        }
        return sent;
    };
    VoiceFrameQueue queue;
    std::vector<Tick> ticks;
    uint32_t next = 0;
    for (uint32_t now = 0; now < durationMs; now += 10) {
        while (arrival(10 * next) <= now) Push(&queue, next++, now);
        const int taken = TakeValue(&queue, now);
        ticks.push_back({taken, taken < 0 ? -1 : static_cast<int>(now) - 10 * taken});
    }
    return ticks;
}

// Holds of `lengths` in turn, one every `everyMs` from `firstMs` on, up to `untilMs`.
std::vector<Hold> HoldsEvery(uint32_t firstMs, uint32_t everyMs, uint32_t untilMs, const std::vector<uint32_t>& lengths) {
    std::vector<Hold> holds;
    for (uint32_t at = firstMs, i = 0; at < untilMs; at += everyMs, ++i) holds.push_back({at, at + lengths[i % lengths.size()]});
    return holds;
}

// A Wi-Fi-like link: it holds for 250 ms, then for 150 ms every 2 s, then
// for 250 ms again. The first hold leaves the talker a gap; the delay it
// leaves bridges every later one, none longer, so nothing else is missed.
TEST(VoiceFrameQueueTest, RecurringHoldsAreBridgedByTheDelayTheLongestOneLeft) {
    const std::vector<Hold> holds = {{1000, 1250}, {3000, 3150}, {5000, 5150}, {7000, 7150},
                                     {9000, 9150}, {11000, 11150}, {13000, 13250}};
    int lastTaken = -1;
    int gapTicks = 0, gapTicksAfterFirstHold = 0;
    uint32_t now = 0;
    for (const Tick& tick : TakenThroughHolds(holds, 15000)) {
        if (tick.sequence < 0) {
            if (lastTaken >= 0) ++gapTicks;
            if (now > 1250) ++gapTicksAfterFirstHold;
        } else {
            ASSERT_EQ(tick.sequence, lastTaken + 1) << now;
            lastTaken = tick.sequence;
        }
        now += 10;
    }
    EXPECT_EQ(gapTicks, 25);  // the first hold, before any delay was built
    EXPECT_EQ(gapTicksAfterFirstHold, 0);
}

// The talker's delay over a minute of holds of varying length: it rises to
// what the longest hold needs and stays there while holds keep coming,
// lulls of several seconds included, and comes back down once the link has
// been calm for the remembered windows.
TEST(VoiceFrameQueueTest, TheDelayFollowsTheLongestRecentHoldAndFallsAfterALongCalm) {
    struct Case {
        const char* what;
        std::vector<Hold> holds;
        int gapTicks;               // ticks with nothing to take, after the first frame
        uint32_t steadyFrom, steadyTo;
        int steadyMinMs, steadyMaxMs;  // the delay over that span
        uint32_t calmBy;            // from here on the delay is a tick or less (0: not checked)
    };
    std::vector<Hold> withLull = HoldsEvery(1000, 2000, 60000, {300, 120, 200, 150, 250, 100, 180});
    withLull.erase(std::remove_if(withLull.begin(), withLull.end(),
                                  [](const Hold& hold) { return hold.from > 20000 && hold.from < 29000; }),
                   withLull.end());
    std::vector<Hold> longerOnce = HoldsEvery(1000, 2000, 40000, {150});
    longerOnce.push_back({41000, 41280});
    const Case cases[] = {
        {"holds of 100-300 ms every 2 s, a lull of 9 s among them", withLull, 30, 1300, 60000, 300, 300, 0},
        {"one hold, then a calm link", {{1000, 1250}}, 25, 1250, 30000, 250, 250, 37000},
        {"holds of 150 ms, then one of 280 ms", longerOnce, 15 + 13, 41280, 60000, 280, 280, 0},
    };
    for (const Case& c : cases) {
        const std::vector<Tick> ticks = TakenThroughHolds(c.holds, 60000);
        int gapTicks = 0, minDelay = 1 << 30, maxDelay = -1;
        bool started = false;
        for (size_t i = 0; i < ticks.size(); ++i) {
            const uint32_t now = static_cast<uint32_t>(10 * i);
            started = started || ticks[i].sequence >= 0;
            if (started && ticks[i].sequence < 0) ++gapTicks;
            if (ticks[i].sequence < 0) continue;
            if (now >= c.steadyFrom && now < c.steadyTo) {
                minDelay = std::min(minDelay, ticks[i].delayMs);
                maxDelay = std::max(maxDelay, ticks[i].delayMs);
            }
            if (c.calmBy && now >= c.calmBy) {
                EXPECT_LE(ticks[i].delayMs, 10) << c.what << " at " << now;
            }
        }
        EXPECT_EQ(gapTicks, c.gapTicks) << c.what;
        EXPECT_GE(minDelay, c.steadyMinMs) << c.what;
        EXPECT_LE(maxDelay, c.steadyMaxMs) << c.what;
    }
}

TEST(VoiceFrameQueueTest, AStandingBacklogIsTrimmedButPassingJitterIsNot) {
    // The talker runs three frames ahead for good: after the window the
    // three it does not need are skipped.
    VoiceFrameQueue ahead;
    uint32_t next = 0;
    for (int i = 0; i < 3; ++i) Push(&ahead, next++, 0);
    std::vector<int> taken;
    for (uint32_t tick = 3; tick < 3 * VoiceFrameQueue::kTrimWindowTicks + 10; ++tick) {
        Push(&ahead, next++, 10 * tick);
        taken.push_back(TakeValue(&ahead, 10 * tick));
    }
    int skipped = 0;
    for (size_t i = 1; i < taken.size(); ++i) skipped += taken[i] - taken[i - 1] - 1;
    EXPECT_EQ(skipped, 3);
    EXPECT_EQ(ahead.Count(), 0);

    // Bunches of up to four frames, then none for as many ticks: nothing is lost.
    VoiceFrameQueue jittery;
    next = 0;
    taken.clear();
    for (uint32_t tick = 0; tick < 600; ++tick) {
        if (tick % 4 == 0) {
            for (int i = 0; i < 4; ++i) Push(&jittery, next++, 10 * tick);
        }
        taken.push_back(TakeValue(&jittery, 10 * tick));
    }
    for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], static_cast<int>(i)) << i;
}

/* --- Join request reading, notice writing --- */

TEST(VoiceJsonTest, FindsTopLevelStringMembers) {
    struct Case {
        const char* json;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {R"({"roomId":"lobby"})", true, "lobby"},
        {R"(  { "a" : 1 , "roomId" : "lobby" } )", true, "lobby"},
        {R"({"roomId":42})", true, "42"},
        {R"({"nested":{"roomId":"decoy"},"roomId":"real"})", true, "real"},
        {R"({"list":["roomId","x",{"roomId":"y"}],"roomId":"real"})", true, "real"},
        {R"({"name":"\"roomId\":\"decoy","roomId":"real"})", true, "real"},
        {R"({"roomId":"first","roomId":"second"})", true, "first"},
        {R"({"roomId":"a\"b\\c\/d\n\u00e9\ud83d\ude00"})", true, "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80"},
        {R"({"roomId":""})", true, ""},
        {R"({"roomId":null})", false, ""},
        {R"({"roomId":true})", false, ""},
        {R"({"roomId":"unterminated})", false, ""},
        {R"({"roomId":"bad \x escape"})", false, ""},
        {R"({"roomId":"\udc00"})", false, ""},
        {R"({"other":"x"})", false, ""},
        {R"({"other" "x","roomId":"y"})", false, ""},
        {R"(["roomId","x"])", false, ""},
        {"", false, ""},
        {"{", false, ""},
        {"{}", false, ""},
    };
    for (const Case& c : cases) {
        std::string value = "unchanged";
        EXPECT_EQ(VoiceJson_FindString(c.json, "roomId", &value), c.found) << c.json;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.json;
        }
    }
    // Deep nesting costs no stack.
    std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"roomId\":\"r\"}";
    std::string value;
    EXPECT_TRUE(VoiceJson_FindString(deep, "roomId", &value));
    EXPECT_EQ(value, "r");
}

TEST(VoiceJsonTest, RandomTextIsReadWithinItsBounds) {
    // Fragments that steer the reader into every branch; the sanitizer builds
    // catch a read past the exact-size copy.
    const char* fragments[] = {"{", "}", "[", "]", "\"", "\\", ":", ",", " ", "roomId", "\"roomId\"",
                               "\\u", "d8", "00", "dc", "x", "1", "-", "true", "\\\""};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int pieces = static_cast<int>(random() % 24);
        for (int i = 0; i < pieces; ++i) text += fragments[random() % std::size(fragments)];
        auto exact = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), exact.get());
        std::string value;
        VoiceJson_FindString(std::string_view(exact.get(), text.size()), "roomId", &value);
    }
}

TEST(VoiceJsonTest, WritesEscapedStringsAndChecksText) {
    const std::pair<std::string, std::string> written[] = {
        {"ana", "\"ana\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"l1\nl2\t\x01", "\"l1\\nl2\\t\\u0001\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
    };
    for (const auto& [value, json] : written) {
        std::string out;
        VoiceJson_AppendString(&out, value);
        EXPECT_EQ(out, json);
    }
    const std::pair<std::string, bool> checked[] = {
        {"ana", true},          {"Jos\xC3\xA9", true},    {"\xF0\x9F\x98\x80", true}, {"", true},
        {"tab\t", false},       {std::string("a\0b", 3), false}, {"\x7F", false},
        {"\xFF", false},        {"\xC3", false},          {"\xC0\xAF", false},        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
    };
    for (const auto& [value, clean] : checked) EXPECT_EQ(VoiceJson_IsCleanText(value), clean) << value;
}

/* --- Over UDP --- */

TEST(VoiceMixOverUdpTest, TwoTalkersReachAThirdListenerAsOneFramePerTick) {
    ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));
    const int port = VoiceServer_GetPort();
    VoiceTestClient ana(port), bob(port), carl(port);
    for (VoiceTestClient* client : {&ana, &bob, &carl}) {
        ASSERT_TRUE(client->Connect());
        client->Join("mix", "user" + client->PeerId());
    }
    for (VoiceTestClient* client : {&ana, &bob, &carl}) client->Drain(100);

    VoiceServerStats before;
    ASSERT_TRUE(VoiceServer_GetStats(&before));
    constexpr int kRounds = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * round));
        ana.SendAudio(30000);
        bob.SendAudio(20000);
    }
    const std::vector<VoiceDatagram> carlHeard = carl.Drain(200);
    const std::vector<VoiceDatagram> anaHeard = ana.Drain(50);
    const std::vector<VoiceDatagram> bobHeard = bob.Drain(50);
    VoiceServerStats after;
    ASSERT_TRUE(VoiceServer_GetStats(&after));
    VoiceServer_Stop();

    // Carl hears both, clamped; a tick that fell between the two sends carries
    // one talker and the other follows at the next tick.
    const std::set<int> carlValues = {32767, 30000, 20000};
    const uint32_t now = Platform_GetTickMs();
    int mixed = 0;
    for (const VoiceDatagram& datagram : carlHeard) {
        ASSERT_EQ(datagram.type, MSG_AUDIO);
        EXPECT_EQ(datagram.sessionId, carl.SessionId());
        ASSERT_EQ(datagram.payload.size(), 4u + kVoiceFrameBytes);
        // Stamped with the server's own tick, not the talkers' (1234).
        EXPECT_LT(now - ReadBigEndian32(datagram.payload.data()), 5000u);
        const std::vector<int16_t> samples = AudioSamples(datagram);
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [&](int16_t s) { return s == samples[0]; }));
        EXPECT_TRUE(carlValues.count(samples[0])) << samples[0];
        mixed += samples[0] == 32767;
    }
    EXPECT_GE(mixed, kRounds * 3 / 4);
    // One frame per tick at most, and each sent frame used once.
    EXPECT_LE(carlHeard.size(), after.ticks - before.ticks);
    EXPECT_LE(carlHeard.size(), static_cast<size_t>(kRounds * 2));
    EXPECT_GE(carlHeard.size(), static_cast<size_t>(kRounds * 3 / 4));

    // A talker hears the other talker only, never itself.
    auto only = [](const std::vector<VoiceDatagram>& heard, int16_t value) {
        for (const VoiceDatagram& datagram : heard) {
            const std::vector<int16_t> samples = AudioSamples(datagram);
            if (samples.empty() || samples[0] != value) return false;
        }
        return !heard.empty();
    };
    EXPECT_TRUE(only(anaHeard, 20000));
    EXPECT_TRUE(only(bobHeard, 30000));
}

TEST(VoiceMixOverUdpTest, ABurstOfFramesIsSpreadOverTicksAndSilenceSendsNothing) {
    ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));
    const int port = VoiceServer_GetPort();
    VoiceTestClient talker(port), listener(port);
    for (VoiceTestClient* client : {&talker, &listener}) {
        ASSERT_TRUE(client->Connect());
        client->Join("burst", "user" + client->PeerId());
    }
    talker.Drain(100);
    listener.Drain(100);
    EXPECT_TRUE(listener.Drain(100).empty()) << "a silent room sends nothing";

    VoiceServerStats before;
    ASSERT_TRUE(VoiceServer_GetStats(&before));
    for (int16_t value : {100, 200, 300, 400, 500}) talker.SendAudio(value);
    const std::vector<VoiceDatagram> heard = listener.Drain(200);
    VoiceServerStats after;
    ASSERT_TRUE(VoiceServer_GetStats(&after));
    VoiceServer_Stop();

    // At most three frames wait, one leaves per tick: the oldest give way and
    // the rest keep their order. (A tick can fall inside the burst and take
    // an early frame before the others arrive.)
    std::vector<int16_t> values;
    for (const VoiceDatagram& datagram : heard) values.push_back(AudioSamples(datagram).at(0));
    ASSERT_GE(values.size(), 3u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()) &&
                std::adjacent_find(values.begin(), values.end()) == values.end());
    EXPECT_EQ(std::vector<int16_t>(values.end() - 3, values.end()), (std::vector<int16_t>{300, 400, 500}));
    std::set<uint32_t> sequences;
    for (const VoiceDatagram& datagram : heard) sequences.insert(datagram.sequence);
    EXPECT_EQ(sequences.size(), heard.size());
    EXPECT_GE(after.ticks - before.ticks, heard.size());
}

}  // namespace
