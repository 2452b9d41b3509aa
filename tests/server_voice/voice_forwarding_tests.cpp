// The voice server with members that confirmed Opus, over real UDP on
// 127.0.0.1: each talker's packets forwarded as they come to the other Opus
// members, naming the talker; a PCM member in the same room hears the Opus
// talkers decoded into its mix, and the Opus members hear the PCM talker
// encoded; undecodable packets go nowhere.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/opus_voice.h"
#include "server/voice/voice_server.h"
#include "voice/forwarded_audio.h"
#include "voice/packet.h"
#include "voice_test_client.h"

namespace {

// Sends real Opus and PCM tones through a voice server in this process and compares what each
// member of the room gets back. Member joins a client with or without the Opus offer,
// NextOpusPayload and PcmPayload build what a talker sends, and ForwardedIn picks the forwarded
// packets out of what a client received. Both kinds of payload begin with a four-byte big-endian
// timestamp. Each test has its own server and encoder, and the encoder and its block counter
// advance together so that the tone never jumps.
constexpr int kWaitMs = 1000;

// Gives 10 ms of a sine at 48 kHz. The phase comes from the absolute sample number, so consecutive
// blocks join without a click: at 440 Hz, block 1 starts at sample 480, 4.4 cycles in.
std::vector<float> ToneBlock(int block, double hz) {
    std::vector<float> out(480);
    for (int i = 0; i < 480; ++i) out[static_cast<size_t>(i)] = 0.4f * static_cast<float>(std::sin(2 * 3.14159265 * hz * (block * 480 + i) / 48000.0));
    return out;
}

class VoiceForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VoiceServer_Start("127.0.0.1", 0));
        port = VoiceServer_GetPort();
        ASSERT_TRUE(encoder.Init());
    }
    void TearDown() override { VoiceServer_Stop(); }

    // Joins the lobby and waits for the answer. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value; if no answer comes, *answer stays as it was.
    std::unique_ptr<VoiceTestClient> Member(const std::string& name, bool opus, std::string* answer = nullptr) {
        auto client = std::make_unique<VoiceTestClient>(port);
        EXPECT_TRUE(client->Connect());
        std::string join = "{\"roomId\":\"lobby\",\"username\":\"" + name + "\"" + (opus ? ",\"codec\":\"opus\"}" : "}");
        client->SendText(MSG_JOIN_ROOM, join);
        auto reply = client->ReceiveType(MSG_JOIN_ROOM, kWaitMs);
        EXPECT_TRUE(reply) << name;
        if (reply && answer) *answer = reply->Text();
        return client;
    }
    // Ana and Bob confirmed Opus, Carl speaks PCM; the join notices read.
    struct MixedRoom {
        std::unique_ptr<VoiceTestClient> ana, bob, carl;
    };
    MixedRoom JoinMixedRoom() {
        // Braced initialisers run left to right, so ana, bob and carl join in that order and the
        // earlier ones are told of the later ones. Those notices are drained so that a test reads
        // only what it caused.
        MixedRoom room{Member("ana", true), Member("bob", true), Member("carl", false)};
        for (VoiceTestClient* member : {room.ana.get(), room.bob.get(), room.carl.get()}) member->Drain(150);
        return room;
    }
    // The next Opus packet of a tone, with its timestamp in front.
    std::vector<uint8_t> NextOpusPayload(uint32_t timestamp) {
        uint8_t packet[kOpusVoiceMaxPacketBytes];
        int bytes = 0;
        // The encoder takes 10 ms at a time and returns 0 while it has no packet to give, so
        // blocks are fed until one comes out.
        while (bytes == 0) {
            std::vector<float> block = ToneBlock(blocks++, 440.0);
            bytes = encoder.EncodeMono(block.data(), 480, packet, sizeof packet);
        }
        std::vector<uint8_t> payload(4);
        WriteBigEndian32(payload.data(), timestamp);
        payload.insert(payload.end(), packet, packet + bytes);
        return payload;
    }
    static std::vector<uint8_t> PcmPayload(int block, uint32_t timestamp) {
        // 480 samples for two channels at two bytes each make 1920 bytes, after the timestamp.
        std::vector<uint8_t> payload(4 + 1920);
        WriteBigEndian32(payload.data(), timestamp);
        std::vector<float> tone = ToneBlock(block, 300.0);
        for (int i = 0; i < 480; ++i) {
            // Going through int16_t to uint16_t keeps the bit pattern, so a negative sample splits
            // cleanly into bytes: -2 becomes 0xFFFE, sent as FE FF.
            auto sample = static_cast<uint16_t>(static_cast<int16_t>(tone[static_cast<size_t>(i)] * 32767));
            for (int channel = 0; channel < 2; ++channel) {
                // Both channels carry the same sample, low byte first, unlike the timestamp. For i
                // = 1 and channel 1 the offset is 4 + 4 + 2 = 10.
                payload[static_cast<size_t>(4 + 4 * i + 2 * channel)] = static_cast<uint8_t>(sample & 0xFF);
                payload[static_cast<size_t>(4 + 4 * i + 2 * channel + 1)] = static_cast<uint8_t>(sample >> 8);
            }
        }
        return payload;
    }
    // The frames' packets point into datagrams, which must outlive them.
    static std::vector<ForwardedFrame> ForwardedIn(const std::vector<VoiceDatagram>& datagrams) {
        std::vector<ForwardedFrame> frames;
        for (const auto& datagram : datagrams) {
            ForwardedFrame frame;
            // Other message types and audio that does not read as a forwarded frame are skipped,
            // so the tests count well-formed frames only.
            if (datagram.type == MSG_AUDIO && ForwardedAudio_Read(datagram.payload.data(), static_cast<int>(datagram.payload.size()), &frame)) {
                frames.push_back(frame);
            }
        }
        return frames;
    }

    int port = 0;
    OpusVoiceEncoder encoder;
    // Tone blocks given to the encoder so far; it carries the phase from one packet to the next.
    int blocks = 0;
};

TEST_F(VoiceForwardingTest, TheJoinAnswerConfirmsOpusOnlyWhenOffered) {
    std::string opusAnswer, pcmAnswer;
    auto ana = Member("ana", true, &opusAnswer);
    auto carl = Member("carl", false, &pcmAnswer);
    EXPECT_NE(opusAnswer.find("\"codec\":\"opus\""), std::string::npos) << opusAnswer;
    EXPECT_EQ(pcmAnswer.find("codec"), std::string::npos) << pcmAnswer;
    EXPECT_TRUE(ClientExistingPeers(pcmAnswer).has_value()) << "the PCM answer reads as before";
}

TEST_F(VoiceForwardingTest, OpusIsForwardedAsItComesAndDecodedIntoThePcmMembersMix) {
    auto [ana, bob, carl] = JoinMixedRoom();

    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 25; ++i) {
        // Stamped 5000, 5020 up to 5480, and sent without pacing.
        sent.push_back(NextOpusPayload(5000 + 20 * static_cast<uint32_t>(i)));
        ana->Send(MSG_AUDIO, sent.back().data(), sent.back().size());
    }
    std::vector<VoiceDatagram> atBob = bob->Drain(200);
    std::vector<ForwardedFrame> forwarded = ForwardedIn(atBob);
    // Must be fatal: the loop below indexes both lists by the same i.
    ASSERT_EQ(forwarded.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_STREQ(forwarded[i].peerId, ana->PeerId().c_str());
        EXPECT_EQ(forwarded[i].timestamp, 5000 + 20 * i);
        // The sent payload counts its four timestamp bytes, packetLength does not. Equal bytes
        // show that the packet was passed on and not encoded anew.
        ASSERT_EQ(static_cast<size_t>(forwarded[i].packetLength), sent[i].size() - 4);
        EXPECT_EQ(std::vector<uint8_t>(forwarded[i].packet, forwarded[i].packet + forwarded[i].packetLength),
                  std::vector<uint8_t>(sent[i].begin() + 4, sent[i].end()));
    }
    // The datagrams are gone after this statement, so only the emptiness of the list may be used.
    EXPECT_TRUE(ForwardedIn(ana->Drain(100)).empty()) << "no one hears themselves";

    // Carl gets the mix as before: 10 ms PCM frames, with Ana's tone in them.
    int16_t loudest = 0;
    size_t frames = 0;
    for (const auto& datagram : carl->Drain(200)) {
        if (datagram.type != MSG_AUDIO) continue;
        std::vector<int16_t> samples = AudioSamples(datagram);
        ASSERT_EQ(samples.size(), 960u);
        ++frames;
        for (int16_t sample : samples) loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(sample)));
    }
    EXPECT_GE(frames, 25u);  // sent as one burst: the mix queue keeps its newest 320 ms
    // The tone peaks at 0.4 * 32767, about 13,100; less than half of that is asked, which leaves
    // room for coding loss.
    EXPECT_GT(loudest, 6000);
}

TEST_F(VoiceForwardingTest, APcmTalkerReachesTheOpusMembersEncoded) {
    auto ana = Member("ana", true);
    auto carl = Member("carl", false);
    ana->Drain(150);
    // Carl's capture thread stamps its blocks a few milliseconds late at times.
    for (int i = 0; i < 50; ++i) {
        // Gives stamps of 9000, 9014, 9020, 9038, 9044: uneven, but still rising. Where both
        // conditions hold, as for i = 10, the first wins and the block is 4 ms late.
        const uint32_t late = i % 3 == 1 ? 4 : i % 7 == 3 ? 8 : 0;
        std::vector<uint8_t> payload = PcmPayload(i, 9000 + 10 * static_cast<uint32_t>(i) + late);
        carl->Send(MSG_AUDIO, payload.data(), payload.size());
    }
    const std::vector<VoiceDatagram> atAna = ana->Drain(200);  // the frames point into these
    std::vector<ForwardedFrame> forwarded = ForwardedIn(atAna);
    ASSERT_GE(forwarded.size(), 20u);
    OpusVoiceDecoder decoder;
    ASSERT_TRUE(decoder.Init());
    double energy = 0;
    for (const auto& frame : forwarded) {
        EXPECT_STREQ(frame.peerId, carl->PeerId().c_str());
        // Compared with the first frame, since the test does not know where the server starts
        // counting. A sequence number two further on must be stamped 20 ms later; carl's uneven
        // stamps would break this if they were passed through.
        EXPECT_EQ(frame.timestamp - forwarded[0].timestamp, 10 * (frame.sequence - forwarded[0].sequence))
            << "the encoded stream is stamped on its media clock, a frame apart";
        float mono[kOpusVoiceMaxFrameSamples];
        // One decoder takes the frames in order, because Opus keeps state between packets. A full
        // frame is required before the loop reads mono.
        ASSERT_EQ(decoder.Decode(frame.packet, frame.packetLength, mono, kOpusVoiceMaxFrameSamples), kOpusVoiceFrameSamples);
        for (int i = 0; i < kOpusVoiceFrameSamples; ++i) energy += mono[i] * mono[i];
    }
    // A sine of amplitude 0.4 has a mean square of 0.08, silence has 0. The limit of 0.02
    // corresponds to half the amplitude.
    EXPECT_GT(energy / (forwarded.size() * kOpusVoiceFrameSamples), 0.02) << "the tone came through";
}

TEST_F(VoiceForwardingTest, UndecodablePacketsAreDroppedAndSpeakingNoticesSpareOpusMembers) {
    auto [ana, bob, carl] = JoinMixedRoom();
    VoiceServerStats before;
    // Taken after the joins, so that the difference below covers the three bad packets alone.
    ASSERT_TRUE(VoiceServer_GetStats(&before));
    const std::vector<uint8_t> bad[] = {
        {0, 0, 0, 1, 0x03},                                   // code 3 without its count
        std::vector<uint8_t>(4 + kOpusVoiceMaxPacketBytes + 1, 0x08),  // longer than a packet may be
        {0, 0, 0, 1},                                         // a timestamp alone
    };
    for (const auto& payload : bad) ana->Send(MSG_AUDIO, payload.data(), payload.size());
    // The drain also gives the server time to handle the packets before the counters are read
    // again.
    EXPECT_TRUE(ForwardedIn(bob->Drain(150)).empty());
    VoiceServerStats after;
    ASSERT_TRUE(VoiceServer_GetStats(&after));
    EXPECT_EQ(after.datagramsDropped - before.datagramsDropped, 3u);

    const uint8_t speaking = 1;
    carl->Send(MSG_SPEAKING, &speaking, 1);
    // When this passes it waits its whole time, hence 200 ms and not kWaitMs.
    EXPECT_FALSE(bob->ReceiveType(MSG_SPEAKING, 200)) << "Opus members tell speaking from the packets";
    ana->Send(MSG_SPEAKING, &speaking, 1);
    EXPECT_TRUE(carl->ReceiveType(MSG_SPEAKING, kWaitMs)) << "a PCM member still hears of it";
}

}  // namespace
