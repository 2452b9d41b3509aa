// PCM frame codec: float <-> 16-bit little-endian PCM, its cuts and its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/opus_codec.h"

namespace {

// Checks the codec's sample values, byte counts and refusals through one codec state shared by the
// whole process. The fixture opens that state as 48 kHz stereo before each of its tests and closes
// it afterwards, so those tests call encode and decode directly. The CodecLifecycle tests do
// without the fixture because they need the closed state or another channel count. Encode takes
// frames and a capacity in bytes and returns bytes; decode takes bytes and room in frames and
// returns frames.
class CodecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpusCodec_Init(48000, 2, 128000)); }
    void TearDown() override { OpusCodec_Cleanup(); }
};

// The index counts samples, not bytes. The cast restores the sign: 0x01, 0x80 joins to 0x8001,
// which becomes -32767.
int16_t SampleAt(const std::vector<uint8_t>& bytes, size_t index) {
    return static_cast<int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

TEST_F(CodecTest, EncodeMapsValuesWithClampAndTruncation) {
    struct Case {
        float input;
        int16_t expected;
        uint8_t low, high;
    };
    // The expected values come from clamping to [-1, 1], scaling by 32767 and dropping the
    // fraction towards zero: 0.5 gives 16383.5, hence 16383, and -0.5 gives -16383. NaN has to
    // become silence.
    const Case cases[] = {
        {1.0f, 32767, 0xFF, 0x7F},   {-1.0f, -32767, 0x01, 0x80}, {0.5f, 16383, 0xFF, 0x3F},
        {2.0f, 32767, 0xFF, 0x7F},   {-3.0f, -32767, 0x01, 0x80}, {-0.00001f, 0, 0x00, 0x00},
        {0.00001f, 0, 0x00, 0x00},   {-0.5f, -16383, 0x01, 0xC0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0x00, 0x00},
        {std::numeric_limits<float>::infinity(), 32767, 0xFF, 0x7F},
    };
    for (const Case& c : cases) {
        float frame[2] = {c.input, c.input};
        // The 0xAA fill shows that the zero results were really written.
        std::vector<uint8_t> out(4, 0xAA);
        ASSERT_EQ(OpusCodec_Encode(frame, 1, out.data(), 4), 4) << c.input;
        EXPECT_EQ(SampleAt(out, 0), c.expected) << c.input;
        EXPECT_EQ(out[0], c.low) << c.input;
        EXPECT_EQ(out[1], c.high) << c.input;
    }
}

TEST_F(CodecTest, EncodeCutsToCapacity) {
    std::vector<float> block(960, 0.25f);
    struct Case {
        int capacity;
        int expectedBytes;
    };
    // An odd capacity counts only the whole samples written.
    const Case cases[] = {{1920, 1920}, {65536, 1920}, {1000, 1000}, {1001, 1000}, {1, 0}, {0, 0}};
    for (const Case& c : cases) {
        // Eight spare bytes catch writes past the capacity. With capacity 1001 the last odd byte
        // must keep its fill too.
        std::vector<uint8_t> out(static_cast<size_t>(c.capacity) + 8, 0xAA);
        EXPECT_EQ(OpusCodec_Encode(block.data(), 480, out.data(), c.capacity), c.expectedBytes) << c.capacity;
        for (size_t i = static_cast<size_t>(c.expectedBytes); i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xAA) << "byte " << i << " written beyond the result, capacity " << c.capacity;
        }
    }
}

TEST_F(CodecTest, DecodeCountsWholeFramesAndHonoursRoom) {
    std::vector<uint8_t> bytes(1920, 0);
    std::vector<float> out(1920, 9.0f);
    EXPECT_EQ(OpusCodec_Decode(bytes.data(), 1920, out.data(), 960), 480);
    // Room for 100 frames: only 200 samples are written.
    std::fill(out.begin(), out.end(), 9.0f);
    EXPECT_EQ(OpusCodec_Decode(bytes.data(), 1920, out.data(), 100), 100);
    EXPECT_EQ(out[199], 0.0f);
    EXPECT_EQ(out[200], 9.0f);
    // 7 bytes on stereo: three samples converted, one whole frame.
    const uint8_t seven[7] = {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x3F, 0x55};
    std::fill(out.begin(), out.end(), 9.0f);
    // The return value counts whole frames, yet the third sample is still written, so a caller's
    // buffer can change beyond the frames reported.
    EXPECT_EQ(OpusCodec_Decode(seven, 7, out.data(), 960), 1);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
    EXPECT_FLOAT_EQ(out[2], 16383.0f / 32767.0f);
    EXPECT_EQ(out[3], 9.0f);
}

TEST_F(CodecTest, DecodeDoesNotClampMostNegativeSample) {
    const uint8_t bytes[4] = {0x00, 0x80, 0x00, 0x80};
    float out[2] = {};
    ASSERT_EQ(OpusCodec_Decode(bytes, 4, out, 1), 1);
    // Decoding divides by 32767, so -32768 lands just below -1; encoding never yields that value
    // in the cases above.
    EXPECT_NEAR(out[0], -1.00003f, 1e-5f);
    EXPECT_LT(out[0], -1.0f);
}

TEST_F(CodecTest, RoundTripKeepsSamplesWithinOneStep) {
    std::vector<float> block(960);
    for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.9f;
    std::vector<uint8_t> encoded(1920);
    ASSERT_EQ(OpusCodec_Encode(block.data(), 480, encoded.data(), 1920), 1920);
    std::vector<float> decoded(960);
    ASSERT_EQ(OpusCodec_Decode(encoded.data(), 1920, decoded.data(), 480), 480);
    // Truncation loses less than one step, and the 0.9 peak keeps clamping out of the comparison.
    for (size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(decoded[i], block[i], 1.0f / 32767.0f) << i;
}

TEST_F(CodecTest, DegenerateArgumentsGiveNothing) {
    float samples[2] = {0.5f, 0.5f};
    uint8_t out[4] = {};
    float decoded[2] = {};
    // With the codec open, unusable arguments give 0, which keeps them distinct from the -1 of a
    // closed codec.
    EXPECT_EQ(OpusCodec_Encode(nullptr, 1, out, 4), 0);
    EXPECT_EQ(OpusCodec_Encode(samples, 1, nullptr, 4), 0);
    EXPECT_EQ(OpusCodec_Encode(samples, -5, out, 4), 0);
    EXPECT_EQ(OpusCodec_Encode(samples, 0, out, 4), 0);
    EXPECT_EQ(OpusCodec_Decode(nullptr, 4, decoded, 1), 0);
    EXPECT_EQ(OpusCodec_Decode(out, -4, decoded, 1), 0);
    EXPECT_EQ(OpusCodec_Decode(out, 1, decoded, 1), 0);
    EXPECT_EQ(OpusCodec_Decode(out, 4, decoded, 0), 0);
}

TEST(CodecLifecycle, UseOutsideInitAndCleanupIsRefused) {
    float samples[2] = {0.5f, 0.5f};
    uint8_t out[4] = {};
    float decoded[2] = {};
    // This holds only if every earlier test in the process has closed the codec.
    EXPECT_EQ(OpusCodec_Encode(samples, 1, out, 4), -1);
    EXPECT_EQ(OpusCodec_Decode(out, 4, decoded, 1), -1);
    ASSERT_TRUE(OpusCodec_Init(48000, 2, 64000));
    EXPECT_EQ(OpusCodec_Encode(samples, 1, out, 4), 4);
    OpusCodec_Cleanup();
    EXPECT_EQ(OpusCodec_Encode(samples, 1, out, 4), -1);
    EXPECT_EQ(OpusCodec_Decode(out, 4, decoded, 1), -1);
}

TEST(CodecLifecycle, MonoFramesAreTwoBytes) {
    ASSERT_TRUE(OpusCodec_Init(48000, 1, 64000));
    float samples[3] = {0.5f, -0.5f, 1.0f};
    uint8_t out[8] = {};
    // One channel makes a frame two bytes, so three frames fill 6 of the 8 bytes.
    EXPECT_EQ(OpusCodec_Encode(samples, 3, out, 8), 6);
    float decoded[3] = {};
    EXPECT_EQ(OpusCodec_Decode(out, 6, decoded, 3), 3);
    OpusCodec_Cleanup();
}

}  // namespace
