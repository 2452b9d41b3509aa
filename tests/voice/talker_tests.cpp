// Talkers of a forwarded call, driven directly with chosen arrival ticks (no
// network thread runs): one jitter buffer per talker, each played out into the
// talker callback; missing frames handed over with the packet after them for
// FEC; strangers, malformed payloads and a flooding talker dropped and counted
// without touching the other talker's stream.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "audio/opus_voice.h"
#include "voice/forwarded_audio.h"
#include "voice/jitter_buffer.h"
#include "voice/network.h"
#include "voice/talkers.h"

namespace {

constexpr uint32_t kFrameMs = kOpusVoiceFrameSamples / 48;

struct TalkerLog {
    int joined = 0, frames = 0, missing = 0, missingWithNext = 0, quiet = 0;
};
std::map<std::string, TalkerLog> g_log;

void RecordTalker(int, const char* peerId, int event, const uint8_t* data, int, int frames) {
    TalkerLog& log = g_log[peerId];
    switch (event) {
        case TALKER_JOINED: ++log.joined; break;
        case TALKER_FRAME: ++log.frames; EXPECT_EQ(frames, kOpusVoiceFrameSamples); break;
        case TALKER_MISSING: ++log.missing; log.missingWithNext += data ? 1 : 0; break;
        case TALKER_QUIET: ++log.quiet; break;
    }
}

// Real Opus packets of a tone, one frame each, made once.
const std::vector<std::vector<uint8_t>>& TonePackets() {
    static std::vector<std::vector<uint8_t>> packets = [] {
        std::vector<std::vector<uint8_t>> made;
        OpusVoiceEncoder encoder;
        EXPECT_TRUE(encoder.Init());
        uint8_t out[kOpusVoiceMaxPacketBytes];
        float block[480];
        for (int n = 0, i = 0; i < 400; ++i) {
            for (float& sample : block) sample = 0.4f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * n++ / 48000.0));
            int bytes = encoder.EncodeMono(block, 480, out, sizeof out);  // whole frames of 10 ms blocks
            if (bytes > 0) made.emplace_back(out, out + bytes);
        }
        return made;
    }();
    return packets;
}

std::vector<uint8_t> Forwarded(const char* peerId, int index) {
    const auto& packet = TonePackets()[static_cast<size_t>(index) % TonePackets().size()];
    std::vector<uint8_t> payload(kForwardedMaxPayload);
    int length = ForwardedAudio_Write(100000 + kFrameMs * static_cast<uint32_t>(index), 7 + static_cast<uint32_t>(index),
                                      peerId, packet.data(), static_cast<int>(packet.size()), payload.data(),
                                      static_cast<int>(payload.size()));
    payload.resize(static_cast<size_t>(length));
    return payload;
}

bool QueueFrom(const char* peerId, int index, uint32_t arrival) {
    std::vector<uint8_t> payload = Forwarded(peerId, index);
    return Talkers_Queue(payload.data(), static_cast<int>(payload.size()), arrival);
}

class Talkers : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        Talkers_Reset();
        Network_SetTalkerCallback(RecordTalker);
        Talkers_ApplyJoinNotice("{\"roomId\":\"r\",\"existingPeers\":[{\"id\":\"aa\",\"username\":\"Ann\"},"
                                "{\"id\":\"bb\",\"username\":\"Bob\"}]}");
    }
    void TearDown() override {
        Network_SetTalkerCallback(nullptr);
        Talkers_Reset();
    }
    // Both talk for `frames` frames, frame i arriving at 1000 + 20 i (plus
    // a little jitter for Bob); Bob's frames for which lost(i) holds never come.
    template <typename Lost>
    void Talk(int frames, Lost lost, uint32_t tailMs = 1000) {
        for (uint32_t tick = 1000; tick < 1000 + kFrameMs * static_cast<uint32_t>(frames) + tailMs; ++tick) {
            uint32_t offset = tick - 1000;
            if (offset % kFrameMs == 0 && offset / kFrameMs < static_cast<uint32_t>(frames)) {
                EXPECT_TRUE(QueueFrom("aa", static_cast<int>(offset / kFrameMs), tick));
            }
            if (offset % kFrameMs == 3 && offset / kFrameMs < static_cast<uint32_t>(frames)) {
                int index = static_cast<int>(offset / kFrameMs);
                if (!lost(index)) {
                    EXPECT_TRUE(QueueFrom("bb", index, tick + (index % 3)));
                }
            }
            Talkers_Dispatch(tick, 0);
        }
    }
};

TEST_F(Talkers, EachTalkerHasItsOwnBufferAndALossyOneConcealsWithTheNextPacket) {
    Talk(200, [](int i) { return i % 10 == 5; });
    const TalkerLog& ann = g_log["aa"];
    const TalkerLog& bob = g_log["bb"];
    EXPECT_EQ(ann.joined, 1);
    EXPECT_EQ(ann.frames, 200);
    EXPECT_EQ(ann.missing, 25) << "only the spurt's end is filled";
    EXPECT_EQ(bob.frames, 180);
    // Each lost frame's turn is filled once, with the frame after it at hand
    // for its FEC; then the spurt's end.
    EXPECT_EQ(bob.missingWithNext, 20);
    EXPECT_EQ(bob.missing, 20 + 25);
    EXPECT_EQ(ann.quiet, 1);
    EXPECT_EQ(bob.quiet, 1);
    const JitterCounters* bobCounters = Talkers_Counters(Talkers_SlotOf("bb"));
    ASSERT_NE(bobCounters, nullptr);
    EXPECT_EQ(bobCounters->framesLost.load(), 20u);
    EXPECT_EQ(Talkers_TakeLossPercent(), 5);  // 20 of 400 frames heard
}

TEST_F(Talkers, StrangersMalformedPayloadsAndAFloodAreDroppedAndCounted) {
    EXPECT_FALSE(QueueFrom("cc", 0, 1000));
    EXPECT_EQ(g_talkerDrops.strangers.load(), 1u);

    const std::vector<uint8_t> malformed[] = {
        {},
        {0, 0, 0, 1, 0, 0, 0, 1, 2, 'a', 'a'},                          // no packet after the id
        {0, 0, 0, 1, 0, 0, 0, 1, 0, 0xFC, 0xFF},                         // an empty peer id
        {0, 0, 0, 1, 0, 0, 0, 1, 70, 'a', 'a', 0xFC},                    // the id runs past the payload
        {0, 0, 0, 1, 0, 0, 0, 1, 2, 'a', '"', 0xFC, 0xFF, 0xFE},        // a quote in the id
        {0, 0, 0, 1, 0, 0, 0, 1, 2, 'a', 'a', 0x03},                    // an Opus packet that does not parse
        {0, 0, 0, 1, 0, 0, 0, 1, 2, 'a', 'a', 0x00, 0x01},              // well-formed: 10 ms of SILK is taken
    };
    int dropped = 0;
    for (const auto& payload : malformed) dropped += Talkers_Queue(payload.data(), static_cast<int>(payload.size()), 1000) ? 0 : 1;
    EXPECT_EQ(dropped, 6);
    EXPECT_EQ(g_talkerDrops.malformed.load(), 6u);
    // ... but 2.5 ms frames are not a voice frame.
    const std::vector<uint8_t> tiny = {0, 0, 0, 1, 0, 0, 0, 2, 2, 'a', 'a', 0x80 | (16 << 3), 0x01};
    EXPECT_FALSE(Talkers_Queue(tiny.data(), static_cast<int>(tiny.size()), 1000));
    EXPECT_EQ(g_talkerDrops.malformed.load(), 7u);

    // Ann floods: a thousand packets in one millisecond. Bob's stream is untouched.
    Talkers_Reset();
    Talkers_ApplyJoinNotice("{\"existingPeers\":[{\"id\":\"aa\"},{\"id\":\"bb\"}]}");
    int accepted = 0;
    for (int i = 0; i < 1000; ++i) accepted += QueueFrom("aa", 1000 + i, 500) ? 1 : 0;
    EXPECT_LE(accepted, 40);
    EXPECT_EQ(g_talkerDrops.flooding.load(), static_cast<uint32_t>(1000 - accepted));
    Talk(100, [](int) { return false; });
    EXPECT_EQ(g_log["bb"].frames, 100);
    EXPECT_EQ(g_log["bb"].missingWithNext, 0);
}

TEST_F(Talkers, ADepartedTalkerGivesUpItsSlotAndIsAStrangerFromThenOn) {
    Talk(10, [](int) { return false; }, 50);
    int slot = Talkers_SlotOf("aa");
    ASSERT_GE(slot, 0);
    Talkers_ApplyLeaveNotice("{\"peerId\":\"aa\",\"username\":\"Ann\"}");
    EXPECT_EQ(Talkers_SlotOf("aa"), -1);
    EXPECT_GE(Talkers_SlotOf("bb"), 0);
    EXPECT_FALSE(QueueFrom("aa", 11, 2000));
    EXPECT_EQ(g_talkerDrops.strangers.load(), 1u);
    // A roster without Bob frees his too; one with a newcomer lets it in.
    Talkers_ApplyJoinNotice("{\"roomId\":\"r\",\"existingPeers\":[{\"id\":\"dd\",\"username\":\"Dee\"}]}");
    EXPECT_EQ(Talkers_SlotOf("bb"), -1);
    EXPECT_TRUE(QueueFrom("dd", 0, 2000));
    EXPECT_EQ(g_log["dd"].joined, 1);
}

}  // namespace
