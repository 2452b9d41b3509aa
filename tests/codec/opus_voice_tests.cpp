// Opus voice codec: a tone survives the round trip, silence costs nothing,
// speech stays within its bit rate, a lost frame comes back from the next
// packet's FEC, and malformed packets are refused without touching the output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/opus_voice.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrame = kOpusVoiceFrameSamples;

std::vector<float> Tone(int samples, double hz, float amplitude, int startAt = 0) {
    std::vector<float> out(static_cast<size_t>(samples), 0.0f);
    for (int i = startAt; i < samples; ++i) {
        out[static_cast<size_t>(i)] = amplitude * static_cast<float>(std::sin(2 * kPi * hz * i / kOpusVoiceSampleRate));
    }
    return out;
}

// Encodes mono samples frame by frame in 10 ms blocks, as the engine hands them over.
std::vector<std::vector<uint8_t>> EncodeAll(OpusVoiceEncoder& encoder, const std::vector<float>& mono) {
    std::vector<std::vector<uint8_t>> packets;
    uint8_t out[kOpusVoiceMaxPacketBytes];
    for (size_t at = 0; at + 480 <= mono.size(); at += 480) {
        int bytes = encoder.EncodeMono(mono.data() + at, 480, out, sizeof out);
        EXPECT_GE(bytes, 0);
        if ((at + 480) % kFrame == 0) packets.emplace_back(out, out + (bytes > 0 ? bytes : 0));
        else EXPECT_EQ(bytes, 0) << "a packet before its frame was complete";
    }
    return packets;
}

double Energy(const float* samples, int count) {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return sum / count;
}

// Signal-to-noise ratio in dB of decoded against the input, at the best lag
// within the codec's delay.
double BestSnrDb(const std::vector<float>& input, const std::vector<float>& decoded, int from, int count) {
    double best = -100;
    for (int lag = 0; lag <= 480; ++lag) {
        double signal = 0, noise = 0;
        for (int i = from; i < from + count; ++i) {
            double x = input[static_cast<size_t>(i)];
            double e = decoded[static_cast<size_t>(i + lag)] - x;
            signal += x * x;
            noise += e * e;
        }
        best = std::max(best, 10 * std::log10(signal / std::max(noise, 1e-12)));
    }
    return best;
}

TEST(OpusVoiceCodec, ToneSurvivesTheRoundTripAtTheLevelItWasSent) {
    OpusVoiceEncoder encoder;
    OpusVoiceDecoder decoder;
    ASSERT_TRUE(encoder.Init());
    ASSERT_TRUE(decoder.Init());
    std::vector<float> input = Tone(kFrame * 50, 440.0, 0.5f);
    std::vector<float> decoded;
    for (const auto& packet : EncodeAll(encoder, input)) {
        ASSERT_FALSE(packet.empty()) << "a tone is not DTX silence";
        float frame[kOpusVoiceMaxFrameSamples];
        ASSERT_EQ(decoder.Decode(packet.data(), static_cast<int>(packet.size()), frame, kOpusVoiceMaxFrameSamples), kFrame);
        decoded.insert(decoded.end(), frame, frame + kFrame);
    }
    ASSERT_EQ(decoded.size(), input.size());
    EXPECT_GT(BestSnrDb(input, decoded, kFrame * 10, kFrame * 30), 12.0);
    EXPECT_NEAR(Energy(decoded.data() + kFrame * 10, kFrame * 30) / Energy(input.data() + kFrame * 10, kFrame * 30), 1.0, 0.25);
}

TEST(OpusVoiceCodec, StereoBlocksAreDownmixedAndLongBlocksCutToOneFrame) {
    OpusVoiceEncoder encoder;
    ASSERT_TRUE(encoder.Init());
    // Left and right in opposite phase cancel in the downmix: silence, DTX at once or soon.
    std::vector<float> stereo(static_cast<size_t>(2 * kFrame * 3));
    for (size_t i = 0; i < stereo.size(); i += 2) {
        stereo[i] = 0.4f * static_cast<float>(std::sin(2 * kPi * 440 * static_cast<double>(i / 2) / kOpusVoiceSampleRate));
        stereo[i + 1] = -stereo[i];
    }
    uint8_t out[kOpusVoiceMaxPacketBytes];
    int sent = 0;
    for (int i = 0; i < 50; ++i) sent += encoder.EncodeStereo(stereo.data(), kFrame, out, sizeof out) > 0 ? 1 : 0;
    EXPECT_LE(sent, 25) << "a cancelled tone is silence";
    // A block of three frames makes one packet (one frame of it), not three.
    std::vector<float> loud(static_cast<size_t>(2 * kFrame * 3), 0.0f);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = stereo[i & ~size_t{1}];
    int bytes = encoder.EncodeStereo(loud.data(), kFrame * 3, out, sizeof out);
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(OpusVoice_PacketSamples(out, bytes), kFrame);
    EXPECT_EQ(encoder.EncodeStereo(nullptr, kFrame, out, sizeof out), -1);
}

TEST(OpusVoiceCodec, SilenceIsDiscontinuousAndSpeechStaysWithinItsBitRate) {
    OpusVoiceEncoder encoder;
    ASSERT_TRUE(encoder.Init());
    // Speech-like: a vowel with a changing pitch and a few harmonics, with some noise.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> speech(static_cast<size_t>(kFrame * 100));
    double phase = 0;
    for (size_t i = 0; i < speech.size(); ++i) {
        double pitch = 140 + 40 * std::sin(2 * kPi * 0.7 * static_cast<double>(i) / kOpusVoiceSampleRate);
        phase += 2 * kPi * pitch / kOpusVoiceSampleRate;
        speech[i] = static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase)) +
                    noise(random);
    }
    size_t bytes = 0;
    auto packets = EncodeAll(encoder, speech);
    for (const auto& packet : packets) bytes += packet.size();
    double kbps = bytes * 8.0 / (static_cast<double>(packets.size()) * kFrame / kOpusVoiceSampleRate) / 1000.0;
    EXPECT_LE(kbps, 36.0);
    EXPECT_GE(kbps, 16.0);

    auto quiet = EncodeAll(encoder, std::vector<float>(static_cast<size_t>(kFrame * 100), 0.0f));
    size_t sent = 0;
    for (const auto& packet : quiet) sent += packet.empty() ? 0 : 1;
    EXPECT_LE(sent, 20u) << "DTX sends only the occasional comfort-noise update in silence";
}

// A talk spurt after a gap the encoder did not see (the send gate held the
// blocks back unencoded): started afresh with the block before it as
// primer, the first frame is a whole one at the level of the sound before
// the onset, without the tail of the last spurt that a plain continuation
// carries over in its look-ahead (a click at the listener).
TEST(OpusVoiceCodec, ASpurtAfterAnUnseenGapStartsWholeFromTheSoundBeforeIt) {
    const std::vector<float> loud = Tone(kFrame * 30, 440.0, 0.5f);
    const std::vector<float> soft = Tone(kFrame * 2, 440.0, 0.02f);  // primer, then the pre-roll
    struct Case {
        bool startSpurt;
        int bytes;
        double peak, energyRatio;
    } cases[] = {{true, 0, 0, 0}, {false, 0, 0, 0}};
    for (Case& c : cases) {
        OpusVoiceEncoder encoder;
        OpusVoiceDecoder decoder;
        ASSERT_TRUE(encoder.Init());
        ASSERT_TRUE(decoder.Init());
        float frame[kOpusVoiceMaxFrameSamples];
        for (const auto& packet : EncodeAll(encoder, loud)) {
            ASSERT_EQ(decoder.Decode(packet.data(), static_cast<int>(packet.size()), frame, kOpusVoiceMaxFrameSamples), kFrame);
        }
        // The listener fills the gap until the spurt is over (250 ms of
        // filled turns), then starts its decoder afresh for the next.
        for (int i = 0; i < 25; ++i) ASSERT_EQ(decoder.Conceal(kFrame, frame), kFrame);
        decoder.Reset();
        if (c.startSpurt) {
            std::vector<float> primer;
            for (int i = 0; i < kFrame; ++i) primer.insert(primer.end(), 2, soft[static_cast<size_t>(i)]);
            encoder.StartSpurt(primer.data(), kFrame);
        }
        uint8_t packet[kOpusVoiceMaxPacketBytes];
        c.bytes = encoder.EncodeMono(soft.data() + kFrame, kFrame, packet, sizeof packet);
        ASSERT_TRUE(encoder.FrameCompleted());
        if (c.bytes < 1) continue;
        ASSERT_EQ(decoder.Decode(packet, c.bytes, frame, kOpusVoiceMaxFrameSamples), kFrame);
        for (int i = 0; i < kFrame; ++i) c.peak = std::max(c.peak, static_cast<double>(std::fabs(frame[i])));
        c.energyRatio = Energy(frame, kFrame) / Energy(soft.data() + kFrame, kFrame);
    }
    EXPECT_GT(cases[0].bytes, kOpusVoiceDtxBytes) << "the first frame is a whole one";
    EXPECT_LT(cases[0].peak, 0.05) << "nothing of the last spurt";
    EXPECT_GT(cases[0].energyRatio, 0.3);
    EXPECT_LT(cases[0].energyRatio, 3.0);
    EXPECT_GT(cases[1].peak, 0.1) << "a plain continuation carries the last spurt's tail over";
}

// The tone changes pitch in a frame that is lost. The next packet's FEC
// brings the new pitch back; concealment alone goes on with the old one.
TEST(OpusVoiceCodec, LostFrameComesBackFromTheNextPacketsFec) {
    OpusVoiceEncoder encoder;
    ASSERT_TRUE(encoder.Init());
    encoder.SetExpectedLoss(20);
    constexpr int kLost = 40;  // 400 ms in: the encoder's FEC is going by then
    constexpr int kFrames = 60;
    std::vector<float> input = Tone(kFrame * kFrames, 300.0, 0.5f);
    std::vector<float> higher = Tone(kFrame * kFrames, 520.0, 0.5f);
    std::copy(higher.begin() + kFrame * kLost, higher.end(), input.begin() + kFrame * kLost);
    auto packets = EncodeAll(encoder, input);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));

    auto decodeWith = [&](bool fec) {
        OpusVoiceDecoder decoder;
        EXPECT_TRUE(decoder.Init());
        std::vector<float> out;
        float frame[kOpusVoiceMaxFrameSamples];
        for (int i = 0; i < kFrames; ++i) {
            const auto& packet = packets[static_cast<size_t>(i)];
            const auto& next = packets[static_cast<size_t>(i + 1 < kFrames ? i + 1 : i)];
            int got = i != kLost ? decoder.Decode(packet.data(), static_cast<int>(packet.size()), frame, kOpusVoiceMaxFrameSamples)
                      : fec      ? decoder.DecodeFec(next.data(), static_cast<int>(next.size()), kFrame, frame)
                                 : decoder.Conceal(kFrame, frame);
            EXPECT_EQ(got, kFrame) << "frame " << i;
            out.insert(out.end(), frame, frame + kFrame);
        }
        return out;
    };
    // The lost frame, at the codec's delay.
    auto error = [&](const std::vector<float>& decoded) {
        double least = 1e9;
        for (int lag = 0; lag <= 480; ++lag) {
            double sum = 0;
            for (int i = kFrame * kLost; i < kFrame * (kLost + 1); ++i) {
                double e = decoded[static_cast<size_t>(i + lag)] - input[static_cast<size_t>(i)];
                sum += e * e;
            }
            least = std::min(least, sum);
        }
        return least;
    };
    double withFec = error(decodeWith(true));
    double concealed = error(decodeWith(false));
    EXPECT_LT(withFec, concealed / 5) << "FEC " << withFec << ", concealment " << concealed;
}

TEST(OpusVoiceCodec, MalformedPacketsAreRefusedAndTheOutputLeftAlone) {
    OpusVoiceDecoder decoder;
    ASSERT_TRUE(decoder.Init());
    float frame[kOpusVoiceMaxFrameSamples];
    const std::vector<uint8_t> cases[] = {
        {},                          // empty
        {0x03},                      // code 3 without its frame count byte
        {0x03, 0x00},                // code 3 with zero frames
        {0x01, 0x10},                // code 1: two equal frames from an odd length
        {0x02, 0xFC},                // code 2: the first frame longer than the packet
        std::vector<uint8_t>(kOpusVoiceMaxPacketBytes + 1, 0x7F),  // longer than any frame may be
    };
    for (const auto& packet : cases) {
        frame[0] = 42.0f;
        EXPECT_EQ(decoder.Decode(packet.data(), static_cast<int>(packet.size()), frame, kOpusVoiceMaxFrameSamples), -1)
            << "length " << packet.size();
        EXPECT_EQ(frame[0], 42.0f);
    }
    // A well-formed packet with room for less than it holds.
    OpusVoiceEncoder encoder;
    ASSERT_TRUE(encoder.Init());
    auto packets = EncodeAll(encoder, Tone(kFrame, 440.0, 0.5f));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(decoder.Decode(packets[0].data(), static_cast<int>(packets[0].size()), frame, kFrame - 120), -1);
    EXPECT_EQ(OpusVoice_PacketSamples(packets[0].data(), static_cast<int>(packets[0].size())), kFrame);
    // Random bytes: whatever decodes is of a valid length; nothing crashes.
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> junk(static_cast<size_t>(1 + random() % 200));
        for (auto& b : junk) b = static_cast<uint8_t>(random());
        int got = decoder.Decode(junk.data(), static_cast<int>(junk.size()), frame, kOpusVoiceMaxFrameSamples);
        EXPECT_TRUE(got == -1 || (got >= 120 && got <= kOpusVoiceMaxFrameSamples));
    }
}

TEST(OpusMediaClock, FramesAreStampedAFrameApartWhateverTheCaptureJitter) {
    struct Case {
        const char* what;
        uint32_t start;
        std::vector<uint32_t> nowAfterStart;  // the talker's clock at each completed frame
        std::vector<uint32_t> stampAfterStart;
    };
    const Case cases[] = {
        {"steady", 1000, {0, 10, 20, 30}, {0, 10, 20, 30}},
        {"late and early blocks", 1000, {0, 14, 19, 38, 40}, {0, 10, 20, 30, 40}},
        {"a stall past the resync", 1000, {0, 10, 700, 710}, {0, 10, 700, 710}},
        {"a clock running ahead by less than the resync", 1000, {0, 400, 410}, {0, 10, 20}},
        {"across the clock's wrap", 0xFFFFFFF0u, {0, 10, 20, 30}, {0, 10, 20, 30}},
        {"from zero", 0, {0, 10, 20}, {0, 10, 20}},
    };
    for (const Case& c : cases) {
        OpusMediaClock clock;
        for (size_t i = 0; i < c.nowAfterStart.size(); ++i) {
            EXPECT_EQ(clock.Stamp(c.start + c.nowAfterStart[i]), c.start + c.stampAfterStart[i]) << c.what << ", frame " << i;
        }
        clock.Reset();
        EXPECT_EQ(clock.Stamp(c.start + 5000), c.start + 5000) << c.what << ": a reset takes the clock again";
    }
}

}  // namespace
