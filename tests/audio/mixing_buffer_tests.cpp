// The mixing buffer on its own (clamping, clearing, wrap-around, writers
// racing the reader) and the level measure. No sound server needed.
#include <gtest/gtest.h>

#include <chrono>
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
        buffer->writePos[MIXING_WRITER_VOICE] = 0;  // the second write lands on the same frame
        MixingBuffer_Mix(buffer, second, 2);
        std::vector<float> out = Render(2);
        EXPECT_FLOAT_EQ(out[0], c.expected) << c.there << " + " << c.added;
        EXPECT_FLOAT_EQ(out[1], c.expected);
    }
}

TEST_F(MixingBufferTest, LoopbackCopyReplacesVoiceWhereTheyMeet) {
    float voice[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float mic[4] = {0.1f, -0.1f, 0.2f, -0.2f};
    MixingBuffer_Mix(buffer, voice, 4);
    MixingBuffer_Copy(buffer, mic, 4);  // its own position, also at the start
    EXPECT_EQ(MixingBuffer_Lead(buffer, MIXING_WRITER_LOOPBACK), 4);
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

// Where a write lands, by where its writer stood against the reader: the
// samples heard first after `readBefore` samples were read, and the counters.
TEST_F(MixingBufferTest, EachWriterKeepsABoundedLeadAheadOfTheReader) {
    constexpr int64_t kFrame = 960;  // 10 ms
    struct Case {
        const char* what;
        int64_t writerAt;  // the writer's position before the write
        int64_t readAt;    // the reader's
        int64_t landsAt;   // where the write starts
        uint32_t underruns, overruns;
    };
    const Case cases[] = {
        {"within the bound it goes on where it stands", 5000, 4000, 5000, 0, 0},
        {"right at the reader", 4000, 4000, 4000, 0, 0},
        {"up to the bound", 4000 + kMixingMaxLead - kFrame, 4000, 4000 + kMixingMaxLead - kFrame, 0, 0},
        {"far ahead: re-anchored", 4000 + kMixingMaxLead - kFrame + 2, 4000, 4000 + kMixingLead, 0, 1},
        {"just overtaken: a dropout", 3000, 4000, 4000 + kMixingLead, 1, 0},
        {"after a gap: a new start", 0, 40000, 40000 + kMixingLead, 0, 0},
        {"ring index wraps", kMixingBufferSamples - 4, kMixingBufferSamples - 500, kMixingBufferSamples - 4, 0, 0},
    };
    for (const Case& c : cases) {
        MixingBuffer_Reset(buffer);
        buffer->readPos = c.readAt;
        buffer->writePos[MIXING_WRITER_VOICE] = c.writerAt;
        std::vector<float> frame(kFrame, 0.25f);
        MixingBuffer_Mix(buffer, frame.data(), (int)kFrame);
        EXPECT_EQ(MixingBuffer_Lead(buffer, MIXING_WRITER_VOICE), c.landsAt + kFrame - c.readAt) << c.what;
        EXPECT_EQ(buffer->underruns.load(), c.underruns) << c.what;
        EXPECT_EQ(buffer->overruns.load(), c.overruns) << c.what;
        std::vector<float> out = Render((int)(c.landsAt - c.readAt + kFrame));
        for (int64_t i = 0; i < c.landsAt - c.readAt; ++i) ASSERT_EQ(out[i], 0.0f) << c.what << " at " << i;
        for (int64_t i = c.landsAt - c.readAt; i < (int64_t)out.size(); ++i) ASSERT_EQ(out[i], 0.25f) << c.what;
    }
}

// When the reader's next wake-up is far enough away, a re-anchored writer
// starts just ahead of it; when it is near (a late write could miss it), a
// whole read further on.
TEST_F(MixingBufferTest, TheLeadDependsOnHowSoonTheReaderWakes) {
    struct Case {
        int64_t wakeInMicros;
        int64_t lead;
    };
    const Case cases[] = {{8000, kMixingShortLead}, {kMixingNearReadMicros + 500, kMixingShortLead},
                          {1000, kMixingLead}, {-2000, kMixingLead}};
    std::vector<float> frame(960, 0.25f);
    for (const Case& c : cases) {
        MixingBuffer_Reset(buffer);
        Render(20000);  // the writer is far behind: it re-anchors
        int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
        MixingBuffer_SetNextRead(buffer, now + c.wakeInMicros);
        MixingBuffer_Mix(buffer, frame.data(), 960);
        EXPECT_EQ(MixingBuffer_Lead(buffer, MIXING_WRITER_VOICE), c.lead + 960) << c.wakeInMicros;
    }
}

TEST_F(MixingBufferTest, TwoWritersAnchorOnTheirOwn) {
    std::vector<float> voice(960, 0.25f), mic(960, 0.5f);
    Render(20000);  // both writers far behind
    MixingBuffer_Mix(buffer, voice.data(), 960);
    Render(480);
    MixingBuffer_Copy(buffer, mic.data(), 960);
    EXPECT_EQ(MixingBuffer_Lead(buffer, MIXING_WRITER_VOICE), kMixingLead + 960 - 480);
    EXPECT_EQ(MixingBuffer_Lead(buffer, MIXING_WRITER_LOOPBACK), kMixingLead + 960);
    // The voice writer goes on from its own position, not the loopback's.
    MixingBuffer_Mix(buffer, voice.data(), 960);
    EXPECT_EQ(MixingBuffer_Lead(buffer, MIXING_WRITER_VOICE), kMixingLead + 2 * 960 - 480);
    EXPECT_EQ(buffer->underruns.load() + buffer->overruns.load(), 0u);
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
