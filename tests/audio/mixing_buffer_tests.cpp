// The mixing buffer on its own (clamping, clearing, wrap-around, writers
// racing the reader) and the level measure. No sound server needed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/mixing_buffer.h"

namespace {

class MixingBufferTest : public ::testing::Test {
protected:
    void SetUp() override { MixingBuffer_Reset(buffer); }
    void TearDown() override { delete buffer; }
    std::vector<float> Render(int count, float volume = 1.0f) {
        std::vector<float> out(count);
        MixingBuffer_Render(buffer, out.data(), count, volume);
        return out;
    }
    MixingBuffer* buffer = new MixingBuffer;
};

}  // namespace

TEST_F(MixingBufferTest, MixAddsAndClampsToFullScale) {
    struct Case {
        float there, added, expected;
    };
    const Case cases[] = {{0.5f, 0.8f, 1.0f}, {-0.5f, -0.8f, -1.0f}, {0.25f, 0.5f, 0.75f}, {0.5f, -0.8f, -0.3f}};
    for (const Case& c : cases) {
        MixingBuffer_Reset(buffer);
        float first[2] = {c.there, c.there};
        float second[2] = {c.added, c.added};
        MixingBuffer_Mix(buffer, first, 2);
        buffer->writePos = 0;  // the second writer lands on the same frame
        MixingBuffer_Mix(buffer, second, 2);
        std::vector<float> out = Render(2);
        EXPECT_FLOAT_EQ(out[0], c.expected) << c.there << " + " << c.added;
        EXPECT_FLOAT_EQ(out[1], c.expected);
    }
}

TEST_F(MixingBufferTest, CopyReplacesWhatIsThere) {
    float voice[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float mic[4] = {0.1f, -0.1f, 0.2f, -0.2f};
    MixingBuffer_Mix(buffer, voice, 4);
    buffer->writePos = 0;
    MixingBuffer_Copy(buffer, mic, 4);
    EXPECT_EQ(buffer->writePos.load(), 4);
    std::vector<float> out = Render(4);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], mic[i]);
}

TEST_F(MixingBufferTest, RenderScalesByVolumeAndClearsEvenAtZero) {
    std::vector<float> block(960, 0.5f);
    for (float volume : {0.5f, 0.0f}) {
        MixingBuffer_Reset(buffer);
        MixingBuffer_Mix(buffer, block.data(), (int)block.size());
        std::vector<float> out = Render(960, volume);
        for (float v : out) ASSERT_FLOAT_EQ(v, 0.5f * volume);
        EXPECT_EQ(buffer->readPos.load(), 960);
        buffer->readPos = 0;  // come round again: nothing left to play
        for (float v : Render(960)) ASSERT_EQ(v, 0.0f) << "volume " << volume;
    }
}

TEST_F(MixingBufferTest, PositionsWrapAtTheEnd) {
    buffer->writePos = kMixingBufferSamples - 2;
    buffer->readPos = kMixingBufferSamples - 2;
    float s[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    MixingBuffer_Mix(buffer, s, 4);
    EXPECT_EQ(buffer->writePos.load(), 2);
    std::vector<float> out = Render(4);
    EXPECT_EQ(buffer->readPos.load(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], s[i]);
    // Audio written behind the reader waits almost a whole round.
    buffer->writePos = 1;
    MixingBuffer_Mix(buffer, s, 1);
    std::vector<float> round = Render(kMixingBufferSamples);
    EXPECT_FLOAT_EQ(round[kMixingBufferSamples - 1], 0.1f);
}

// Two writers and the reader at full speed: every added sample is played
// exactly once, none lost to the reader's clearing and none played twice.
TEST_F(MixingBufferTest, ConcurrentWritersAndReaderLoseNothing) {
    const float unit = 1.0f / 1024.0f;  // sums stay exact and far from the clamp
    const int blocks = 300, blockSamples = 960;
    std::vector<float> block(blockSamples, unit);
    std::vector<float> mic(blockSamples, 0.0f);
    std::atomic<bool> writing{true};
    double played = 0;
    std::thread reader([&] {
        std::vector<float> out(480);
        while (writing) {
            MixingBuffer_Render(buffer, out.data(), (int)out.size(), 1.0f);
            for (float v : out) played += v;
        }
    });
    auto writer = [&] {
        for (int i = 0; i < blocks; ++i) MixingBuffer_Mix(buffer, block.data(), blockSamples);
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    writing = false;
    reader.join();
    for (float v : Render(kMixingBufferSamples)) played += v;
    EXPECT_DOUBLE_EQ(played, 2.0 * blocks * blockSamples * unit);
}

TEST(CalculateRMS, LevelOfABlock) {
    struct Case {
        float value;
        int count;
        float expected;
    };
    const Case cases[] = {{0.2f, 960, 0.6f}, {0.5f, 960, 1.0f}, {-0.1f, 2, 0.3f}, {0.0f, 960, 0.0f}, {0.7f, 0, 0.0f}};
    for (const Case& c : cases) {
        std::vector<float> s(c.count > 0 ? c.count : 1, c.value);
        EXPECT_NEAR(CalculateRMS(s.data(), c.count), c.expected, 1e-5f) << c.value << " x " << c.count;
    }
}
