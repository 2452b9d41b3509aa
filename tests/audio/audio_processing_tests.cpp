// Voice processing chain: filter responses, dynamics stages and the
// chain's handling of block shapes. Pure computation, no sound server.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/audio_processing.h"
#include "temp_dir_environment.h"

namespace {

const ::testing::Environment* const kTempFolder =
    ::testing::AddGlobalTestEnvironment(new TempWorkingDirectoryEnvironment("velto-audio-test"));
const int kRate = 48000;

std::vector<float> StereoSine(float frequency, float amplitude, int frames) {
    std::vector<float> s(frames * 2);
    for (int i = 0; i < frames; ++i) {
        s[2 * i] = s[2 * i + 1] = amplitude * (float)std::sin(2.0 * M_PI * frequency * i / kRate);
    }
    return s;
}

double Rms(const float* s, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += (double)s[i] * s[i];
    return std::sqrt(sum / count);
}

// Runs a block through the chain in capture-sized pieces, as the engine does.
void ProcessInBlocks(std::vector<float>* s) {
    for (size_t at = 0; at < s->size(); at += 960) {
        AudioProcessing_Process(s->data() + at, (int)std::min<size_t>(960, s->size() - at));
    }
}

class AudioProcessingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(AudioProcessing_Init(kRate, 2)); }
    void TearDown() override { AudioProcessing_Cleanup(); }
    void FiltersOnly() {
        g_config.compressorEnabled = 0;
        g_config.noiseGateEnabled = 0;
        g_config.limiterEnabled = 0;
    }
};

}  // namespace

TEST_F(AudioProcessingTest, DefaultsAfterInit) {
    const AudioProcessingConfig& c = g_config;
    EXPECT_EQ(c.highpassEnabled, 1);
    EXPECT_EQ(c.highpassFreq, 80.0f);
    EXPECT_EQ(c.lowpassEnabled, 1);
    EXPECT_EQ(c.lowpassFreq, 12000.0f);
    EXPECT_EQ(c.noiseGateEnabled, 1);
    EXPECT_EQ(c.noiseGateThreshold, 0.015f);
    EXPECT_EQ(c.noiseGateAttack, 0.01f);
    EXPECT_EQ(c.noiseGateRelease, 0.15f);
    EXPECT_EQ(c.noiseGateHold, 0.2f);
    EXPECT_EQ(c.compressorEnabled, 1);
    EXPECT_EQ(c.compressorThreshold, -24.0f);
    EXPECT_EQ(c.compressorRatio, 4.0f);
    EXPECT_EQ(c.compressorAttack, 0.003f);
    EXPECT_EQ(c.compressorRelease, 0.15f);
    EXPECT_EQ(c.deEsserEnabled, 1);
    EXPECT_EQ(c.deEsserFreq, 6000.0f);
    EXPECT_EQ(c.deEsserGain, -4.0f);
    EXPECT_EQ(c.limiterEnabled, 1);
    EXPECT_EQ(c.limiterThreshold, -3.0f);
    static_assert(sizeof(AudioProcessingConfig) == 19 * 4);
}

TEST_F(AudioProcessingTest, FilterStagesShapeSteadySines) {
    struct Case {
        float frequency;
        double expectedDb;
        double toleranceDb;
    };
    const Case cases[] = {
        {1000.0f, 0.0, 0.25},
        {3000.0f, 1.6, 0.3},
        {6000.0f, -3.6, 0.3},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
        FiltersOnly();
        std::vector<float> s = StereoSine(c.frequency, 0.25f, kRate);  // 1 s, settles well inside
        std::vector<float> in = s;
        ProcessInBlocks(&s);
        size_t tail = s.size() / 2;
        double gainDb = 20 * std::log10(Rms(s.data() + tail, tail) / Rms(in.data() + tail, tail));
        EXPECT_NEAR(gainDb, c.expectedDb, c.toleranceDb) << c.frequency << " Hz";
    }
}

// The notches' zeros are float32 coefficients, which puts them about 0.02 Hz
// below 50/60 Hz; together with the high-pass the hum still drops by far more
// than anything audible over speech.
TEST_F(AudioProcessingTest, MainsHumIsRemoved) {
    for (float hum : {50.0f, 60.0f}) {
        ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
        FiltersOnly();
        std::vector<float> s = StereoSine(hum, 0.5f, 6 * kRate);  // the q 30 notches ring for seconds
        std::vector<float> in = s;
        ProcessInBlocks(&s);
        size_t tail = kRate;  // last second, both channels
        double gainDb = 20 * std::log10(Rms(s.data() + s.size() - tail, tail) / Rms(in.data() + in.size() - tail, tail));
        EXPECT_LT(gainDb, -35.0) << hum << " Hz";
    }
}

TEST_F(AudioProcessingTest, SilenceStaysSilence) {
    std::vector<float> s(960, 0.0f);
    for (int block = 0; block < 10; ++block) {
        AudioProcessing_Process(s.data(), (int)s.size());
        for (float v : s) ASSERT_EQ(v, 0.0f);
    }
}

TEST(Limiter, ClipsAtThreshold) {
    float s[] = {0.9f, -0.9f, 0.5f, -0.5f, 0.7f};
    Limiter_Process(s, 5, -3.0f);
    EXPECT_NEAR(s[0], 0.708f, 0.001f);
    EXPECT_NEAR(s[1], -0.708f, 0.001f);
    EXPECT_EQ(s[2], 0.5f);
    EXPECT_EQ(s[3], -0.5f);
    EXPECT_EQ(s[4], 0.7f);
}

TEST(Compressor, GainFollowsEnvelopeAboveThreshold) {
    struct Case {
        float envelope;
        float expectedGain;
    };
    // -24 dB is 0.0631; 0.5 sits about 18 dB over it and leaves 4.5 dB after 4:1.
    const Case cases[] = {{0.5f, 0.2115f}, {0.0631f * 2.0f, 0.5946f}, {0.05f, 1.0f}};
    for (const Case& c : cases) {
        Compressor comp{c.envelope, 1.0f};
        float x = c.envelope;  // a level equal to the envelope keeps it where it is
        Compressor_Process(&comp, &x, 1, -24.0f, 4.0f, 0.003f, 0.15f, 48000.0f);
        EXPECT_NEAR(comp.envelope, c.envelope, 1e-6f);
        EXPECT_NEAR(comp.gain, c.expectedGain, 0.002f) << c.envelope;
        EXPECT_NEAR(x, c.envelope * c.expectedGain, 0.002f);
    }
    Compressor comp{0.5f, 1.0f};
    float x = 0.5f;
    Compressor_Process(&comp, &x, 1, -24.0f, 4.0f, 0.003f, 0.15f, 48000.0f);
    EXPECT_NEAR(20 * std::log10(x / 0.0631f), 4.5, 0.1);
}

TEST(NoiseGate, HoldsOpenThenFadesQuietSignalToSilence) {
    NoiseGate gate{};
    const float threshold = 0.015f;
    std::vector<float> s(48000 * 4, 0.005f);  // under the threshold ...
    for (int i = 0; i < 480; ++i) s[i] = 0.5f;  // ... after a short burst
    long belowAt = -1, closedAt = -1;
    bool wasAbove = false;
    for (size_t i = 0; i < s.size(); ++i) {
        NoiseGate_Process(&gate, &s[i], 1, threshold, 0.01f, 0.15f, 0.2f, 48000.0f);
        wasAbove = wasAbove || gate.envelope > threshold;
        if (wasAbove && belowAt < 0 && gate.envelope <= threshold) belowAt = (long)i;
        if (belowAt >= 0 && closedAt < 0 && !gate.open) closedAt = (long)i;
    }
    ASSERT_GE(belowAt, 0);
    ASSERT_GE(closedAt, 0);
    EXPECT_EQ(closedAt - belowAt, 9600);  // 0.2 s x 48000, counted in samples
    EXPECT_LT(std::fabs(s.back()), 1e-7f);
}

TEST(NoiseGate, FadesInFromClosedStart) {
    NoiseGate gate{};
    std::vector<float> s(4800, 0.5f);
    NoiseGate_Process(&gate, s.data(), (int)s.size(), 0.015f, 0.01f, 0.15f, 0.2f, 48000.0f);
    EXPECT_LT(s[0], 0.01f);
    EXPECT_GT(s.back(), 0.49f);
    for (size_t i = 1; i < s.size(); ++i) ASSERT_GE(s[i], s[i - 1]);
}

TEST_F(AudioProcessingTest, SingleSampleOnStereoSkipsFiltersButRunsDynamics) {
    struct Case {
        const char* stages;
        bool compressor, gate, limiter;
        float expected;
    };
    const Case cases[] = {
        {"no dynamics: unfiltered", false, false, false, 0.9f},
        {"limiter only", false, false, true, 0.708f},
        {"defaults: the gate starts closed", true, true, true, 0.0f},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(AudioProcessing_Init(kRate, 2));
        g_config.compressorEnabled = c.compressor;
        g_config.noiseGateEnabled = c.gate;
        g_config.limiterEnabled = c.limiter;
        float x = 0.9f;
        AudioProcessing_Process(&x, 1);
        EXPECT_NEAR(x, c.expected, 0.001f) << c.stages;
    }
}

TEST_F(AudioProcessingTest, MonoFiltersEverySample) {
    ASSERT_TRUE(AudioProcessing_Init(kRate, 1));
    FiltersOnly();
    std::vector<float> s(kRate / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.25f * (float)std::sin(2.0 * M_PI * 20.0 * i / kRate);
    AudioProcessing_Process(s.data(), (int)s.size());
    EXPECT_LT(Rms(s.data() + s.size() / 2, s.size() / 2), 0.25 * 0.1);  // 20 Hz is under the high-pass
}

TEST(AudioProcessingInit, RejectsFormatsTheFiltersCannotHold) {
    EXPECT_FALSE(AudioProcessing_Init(48000, 3));
    EXPECT_FALSE(AudioProcessing_Init(48000, 0));
    EXPECT_FALSE(AudioProcessing_Init(0, 2));
    float x = 0.9f;
    AudioProcessing_Cleanup();
    AudioProcessing_Process(&x, 1);  // not initialised: untouched
    EXPECT_EQ(x, 0.9f);
}
